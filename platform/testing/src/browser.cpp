/*
 * Drives a headless Chromium through the DevTools protocol over two pipes: the browser reads
 * commands on its fd 3 and writes answers and events on its fd 4, each message a JSON text ended
 * by a NUL byte. call() sends one command with a fresh id and reads until the answer with that id,
 * setting aside the events it meets on the way. open() makes a page and returns the session id
 * that the page helpers pass on to call(). The browser's stderr goes to a log in its temporary
 * profile folder, which error messages quote.
 */
#include <fcntl.h>
#include <platform/deadline.h>
#include <platform/testing/browser.h>
#include <platform/testing/child_process.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace platform::testing {

namespace json = platform::screen::json;

namespace {

// Gathers 6 bits per alphabet character and gives out a byte whenever 8 are held; anything outside
// the alphabet, such as '=' padding or line breaks, is skipped. For "TWE=": T and W give 12 bits,
// whose top 8 are 77 ('M'); E brings 10 bits, whose top 8 are 97 ('a'); so the result is "Ma".
std::string base64_decode(const std::string& in) {
  static int table[256];
  static bool ready = false;
  if (!ready) {
    for (int& t : table) t = -1;
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(a[i])] = i;
    ready = true;
  }
  std::string out;
  int bits = 0, value = 0;
  for (unsigned char c : in) {
    if (table[c] < 0) continue;
    value = (value << 6) | table[c];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// Answers the first of these paths that this user may execute, or nothing when none is.
std::optional<std::string> browser::program() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
    if (::access(p, X_OK) == 0) return std::string(p);
  return std::nullopt;
}

browser::browser(int width, int height) : width_(width), height_(height) {
  auto prog = program();
  // A distinct exception type tells a missing browser apart from one that fails.
  if (!prog) throw browser_missing("chromium is not installed");
  char tmpl[] = "/tmp/screen-browser-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("no profile folder");
  profile_ = tmpl;
  int in[2], out[2];  // in: we write, the browser reads (its fd 3); out: the browser writes (its fd 4)
  // Close-on-exec keeps the parent's ends out of the browser; the child's dup2 copies at 3 and 4
  // lack that flag, so only those survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
  std::vector<std::string> args = {*prog,
                                   "--headless",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_.string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-gpu",
                                   "--disable-extensions",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--mute-audio",
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                   "about:blank"};
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");  // Chromium refuses root otherwise
  // The strings and argv are built before the fork, so between fork and exec the child makes only
  // system calls.
  const std::string log_path = (profile_ / "browser.log").string();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 3);
    ::dup2(out[1], 4);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 1);
    // What the browser says goes to its profile folder: a browser that does not answer is explained by it.
    int said = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error falls back to /dev/null when the log cannot be made, and stays inherited when
    // neither opens.
    if (said >= 0 || null >= 0) ::dup2(said >= 0 ? said : null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // With the browser's ends closed here, its exit gives end of file on from_browser_, which
  // read_message reports as the browser having ended.
  to_browser_ = in[1];
  from_browser_ = out[0];
}

// Waiting after SIGKILL leaves no zombie; the profile folder goes too, errors ignored.
browser::~browser() {
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
}

// Text for error messages: whether the browser still runs, and the last 2000 bytes of its log,
// marked with "..." when cut.
std::string browser::state() const {
  std::string out =
      pid_ > 0 && process_runs(static_cast<std::uint32_t>(pid_)) ? " (the browser runs" : " (the browser has ended";
  std::ifstream log(profile_ / "browser.log", std::ios::binary);
  std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  if (said.size() > 2000) said = "..." + said.substr(said.size() - 2000);
  return out + (said.empty() ? "; it said nothing)" : "; it said:\n" + said + ")");
}

// The NUL byte ends the message; the loop goes on after partial writes.
void browser::write_message(const std::string& text) {
  std::string data = text;
  data.push_back('\0');
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(to_browser_, data.data() + done, data.size() - done);
    if (n <= 0) throw std::runtime_error("the browser's pipe is closed");
    done += static_cast<std::size_t>(n);
  }
}

// Bytes past the first NUL stay in pending_, so several messages read at once are handed out one
// by one before the pipe is polled again. A poll time-out or interruption loops back to the
// deadline check, which gives nullopt once it has passed.
std::optional<std::string> browser::read_message(std::chrono::steady_clock::time_point until) {
  for (;;) {
    std::size_t nul = pending_.find('\0');
    if (nul != std::string::npos) {
      std::string msg = pending_.substr(0, nul);
      pending_.erase(0, nul + 1);
      return msg;
    }
    const int left = platform::deadline::ms_left(until);
    if (left <= 0) return std::nullopt;
    pollfd p{from_browser_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(from_browser_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the browser ended");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

// With next_id_ 7, call("Page.enable", "{}", "s") writes
// {"id":7,"method":"Page.enable","params":{},"sessionId":"s"}; params_json must be a JSON object
// text, empty meaning {}.
browser::json_value browser::call(const std::string& method, const std::string& params_json, const std::string& session,
                                  std::chrono::milliseconds timeout) {
  int id = next_id_++;
  std::string msg = "{\"id\":" + std::to_string(id) + ",\"method\":" + json::quoted(method) +
                    ",\"params\":" + (params_json.empty() ? "{}" : params_json);
  if (!session.empty()) msg += ",\"sessionId\":" + json::quoted(session);
  msg += "}";
  write_message(msg);
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto text = read_message(until);
    if (!text) throw std::runtime_error(method + ": no answer in time" + state());
    auto v = json::parse(*text, 256);
    if (!v) continue;
    // Messages with a method are events: up to 1000 are kept for take_events, later ones dropped.
    if (v->get("method")) {
      if (events_.size() < 1000) events_.push_back(*text);
      continue;
    }
    if (v->integer("id", -1) != id) continue;  // answers to commands that timed out
    // A protocol error throws with the error object as JSON; an answer without a result gives an
    // empty value.
    if (const json_value* err = v->get("error")) throw std::runtime_error(method + ": " + json::write(*err));
    const json_value* r = v->get("result");
    return r ? *r : json_value{};
  }
}

// The page starts on about:blank so its size and events are set up before the real address loads;
// flatten puts the page's session on the same pipe, its messages tagged with the returned session
// id.
std::string browser::open(const std::string& url) {
  auto target = call("Target.createTarget", "{\"url\":\"about:blank\"}");
  std::string id = target.text("targetId");
  auto attached = call("Target.attachToTarget", "{\"targetId\":" + json::quoted(id) + ",\"flatten\":true}");
  std::string session = attached.text("sessionId");
  call("Emulation.setDeviceMetricsOverride",
       "{\"width\":" + std::to_string(width_) + ",\"height\":" + std::to_string(height_) +
           ",\"deviceScaleFactor\":1,\"mobile\":false}",
       session);
  call("Page.enable", "{}", session);
  call("Runtime.enable", "{}", session);  // the page's errors and console messages come as events
  call("Log.enable", "{}", session);
  call("Page.navigate", "{\"url\":" + json::quoted(url) + "}", session);
  return session;
}

// returnByValue brings the result back as JSON and awaitPromise waits for a promise to settle; a
// throwing script throws here, and undefined gives an empty value.
browser::json_value browser::evaluate(const std::string& session, const std::string& expression) {
  auto r =
      call("Runtime.evaluate",
           "{\"expression\":" + json::quoted(expression) + ",\"returnByValue\":true,\"awaitPromise\":true}", session);
  if (const json_value* ex = r.get("exceptionDetails")) throw std::runtime_error("script failed: " + json::write(*ex));
  const json_value* res = r.get("result");
  const json_value* value = res ? res->get("value") : nullptr;
  return value ? *value : json_value{};
}

// Tries the condition about every 10 ms, at least once, until it holds or the time-out passes;
// idle runs before each try. A throwing condition and a failed evaluate both count as false.
bool browser::wait_for(const std::string& session, const std::string& condition, const std::function<void()>& idle,
                       std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (idle) idle();
    json_value v;
    try {
      v = evaluate(session, "(() => { try { return !!(" + condition + "); } catch (e) { return false; } })()");
    } catch (const std::runtime_error&) {
    }
    if (v.k == json_value::kind::boolean && v.b) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// buttons is the mask of buttons held: 0 on a release, 2 while the right button is down, 1 for any
// other.
void browser::mouse(const std::string& session, const std::string& type, double x, double y, const std::string& button,
                    int click_count) {
  call("Input.dispatchMouseEvent",
       "{\"type\":" + json::quoted(type) + ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"button\":" + json::quoted(button) + ",\"buttons\":" +
           (type == "mouseReleased" ? "0"
            : button == "right"     ? "2"
                                    : "1") +
           ",\"clickCount\":" + std::to_string(click_count) + "}",
       session);
}

// A move to the point comes before the press and release, as from a real mouse.
void browser::click(const std::string& session, double x, double y, const std::string& button) {
  call("Input.dispatchMouseEvent",
       "{\"type\":\"mouseMoved\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}", session);
  mouse(session, "mousePressed", x, y, button);
  mouse(session, "mouseReleased", x, y, button);
}

void browser::insert_text(const std::string& session, const std::string& text) {
  call("Input.insertText", "{\"text\":" + json::quoted(text) + "}", session);
}

void browser::key(const std::string& session, const std::string& key, int code) {
  for (const char* type : {"rawKeyDown", "keyUp"})
    call("Input.dispatchKeyEvent",
         std::string("{\"type\":\"") + type + "\",\"key\":" + json::quoted(key) +
             ",\"windowsVirtualKeyCode\":" + std::to_string(code) + "}",
         session);
}

// Swapping empties events_, so each event is handed out once.
std::vector<std::string> browser::take_events() {
  std::vector<std::string> out;
  out.swap(events_);
  return out;
}

void browser::screenshot(const std::string& session, const std::filesystem::path& file) {
  // Capturing gets a 60 s time-out rather than call's default; the picture comes back as base64
  // PNG data.
  auto r = call("Page.captureScreenshot", "{\"format\":\"png\"}", session, std::chrono::seconds(60));
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string png = base64_decode(r.text("data"));
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
}

}  // namespace platform::testing
