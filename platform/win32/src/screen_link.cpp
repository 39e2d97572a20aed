// The program's side of the machine's screen (platform/screen_link.h).
#include <fcntl.h>
#include <platform/icon_table.h>
#include <platform/machine.h>
#include <platform/screen/frames.h>
#include <platform/screen/json.h>
#include <platform/screen_link.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winuser.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "user_state.h"
#include "utf8_text.h"

namespace platform::screen_link {

namespace fs = std::filesystem;
namespace json = platform::screen::json;
namespace user = platform::win32::user;

namespace {

// Held by the process (until shutdown) and by every call for as long as it runs, so that a call still under
// way when shutdown() lets go of the link (an asker woken with nothing) uses memory that is still there.
struct link {
  link() = default;
  link(const link&) = delete;
  link& operator=(const link&) = delete;
  // The last holder is gone: no thread can use a descriptor here any more (the link thread was joined).
  ~link() {
    if (fd >= 0) ::close(fd);
    for (int d : dropped) ::close(d);
    if (wake >= 0) ::close(wake);
  }

  const pid_t pid = ::getpid();
  std::mutex m;        // the socket's writes and every field below not marked otherwise
  std::mutex write_m;  // one frame at a time on the socket; taken before m
  int fd = -1;
  // Connections given up: shut down at once (a writer blocked on one and the link thread's read fail now), but
  // their descriptors stay open until no writer can still use the number, or a frame's rest could go into a
  // new connection that got it (see close_dropped).
  std::vector<int> dropped;
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread thread;
  bool stopping = false;
  std::atomic<bool> dirty{false};
  std::chrono::steady_clock::time_point last_attempt{};
  std::set<HWND> documents;
  std::map<std::pair<HWND, UINT>, std::deque<std::pair<LPARAM, element_target>>> targets;
  std::map<std::uint64_t, std::optional<std::string>> answers;  // asked and not yet answered: nullopt
  std::uint64_t next_question = 1;
  std::condition_variable answered;
  std::map<std::string, std::function<void(std::string_view)>> handlers;
  std::optional<std::wstring> clipboard;
  // Frames made before the link connected (a balloon, a question), sent as soon as it does, in order; a
  // question's id with it (0 for none), so that its asker hears nothing when no screen can be reached.
  std::deque<std::pair<std::string, std::uint64_t>> pending;
  std::size_t pending_bytes = 0;
  // Link thread only: each window's last frame as sent.
  std::map<HWND, std::string> sent;
};

std::mutex g_link_m;

// The process's link (g_link_m). Never destroyed: a link that no one shuts down keeps its thread until the
// process ends.
std::shared_ptr<link>& current_link() {
  static auto* held = new std::shared_ptr<link>();
  return *held;
}

// The process's link, held for the caller; a forked child gets a fresh one (the parent's thread does not exist
// there, so the parent's copy, its thread object still joinable, is kept as it was and never destroyed).
std::shared_ptr<link> the_link() {
  std::lock_guard guard(g_link_m);
  auto& l = current_link();
  if (l && l->pid != ::getpid()) {
    static auto* inherited = new std::vector<std::shared_ptr<link>>();
    inherited->push_back(std::move(l));
  }
  if (!l) l = std::make_shared<link>();
  return l;
}

std::string hwnd_text(HWND h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); }

HWND hwnd_of(const json::value& v, std::string_view key) {
  std::string s = v.text(key);
  if (s.empty() || s.size() > 20) return nullptr;
  try {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(s)));
  } catch (...) {
    return nullptr;
  }
}

fs::path folder() {
  fs::path f = platform::machine::session_run_folder() / "screen";
  std::error_code ec;
  fs::create_directories(f, ec);
  ::chmod(f.c_str(), 0700);
  return f;
}

int connect_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string p = path.string();
  if (p.size() >= sizeof a.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts the server program in a session of its own. posix_spawn, not fork: the caller is a threaded process
// (under the sanitizers a forked child of such a process can hang on a lock another thread held, and the start
// with it). The server outlives this process; a detached thread reaps it should it end first.
void spawn_server(const std::string& program) {
  std::vector<char> path(program.begin(), program.end());
  path.push_back('\0');
  char* argv[] = {path.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (::posix_spawnattr_init(&attr) != 0) return;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    ::posix_spawnattr_destroy(&attr);
    return;
  }
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, argv[0], &actions, &attr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (error != 0) return;
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
    // Not reaped here: should it end first, it stays a zombie until this process ends.
  }
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The connection is given up (l.m held): shut down now, closed later by close_dropped.
void disconnect_locked(link& l) {
  if (l.fd >= 0) {
    ::shutdown(l.fd, SHUT_RDWR);
    l.dropped.push_back(l.fd);
  }
  l.fd = -1;
  for (auto& [q, a] : l.answers)
    if (!a) a = std::string();  // nobody will answer now: the askers wake with nothing
  l.answered.notify_all();
}

constexpr std::size_t kMaxPendingFrames = 1024;
constexpr std::size_t kMaxPendingBytes = 8u << 20;

// Closes the connections given up, holding write_m then m: no writer is in the middle of a frame on one of them
// (a writer reads the descriptor and writes its frame under write_m), and the caller is the link thread between
// two reads, or shutdown() once that thread is joined, so no read uses them either. The link thread only tries:
// waiting for a writer blocked on a live connection would stop it reading that connection.
void close_dropped(link& l, bool wait) {
  std::unique_lock w(l.write_m, std::defer_lock);
  if (wait)
    w.lock();
  else if (!w.try_lock())
    return;
  std::lock_guard guard(l.m);
  for (int d : l.dropped) ::close(d);
  l.dropped.clear();
}

// Keeps a frame for the connection to come; the oldest go first beyond the bound (a question among them is
// answered with nothing).
void hold_locked(link& l, std::string_view payload, std::uint64_t question) {
  l.pending.emplace_back(std::string(payload), question);
  l.pending_bytes += payload.size();
  while (l.pending.size() > kMaxPendingFrames || l.pending_bytes > kMaxPendingBytes) {
    auto& [f, q] = l.pending.front();
    if (q)
      if (auto it = l.answers.find(q); it != l.answers.end() && !it->second) it->second = std::string();
    l.pending_bytes -= f.size();
    l.pending.pop_front();
  }
  l.answered.notify_all();
}

// No screen could be reached: what waited for it is dropped, and its askers hear nothing.
void drop_pending_locked(link& l) {
  for (auto& [f, q] : l.pending)
    if (q)
      if (auto it = l.answers.find(q); it != l.answers.end() && !it->second) it->second = std::string();
  l.pending.clear();
  l.pending_bytes = 0;
  l.answered.notify_all();
}

// Writes one frame; without a connection it is held for the next one when hold is set. The write lock is
// taken before the connection is looked at, so that frames held before a connection go out before any later.
bool send_on(link& l, std::string_view payload, bool hold = false, std::uint64_t question = 0) {
  std::lock_guard w(l.write_m);
  int fd;
  {
    std::lock_guard guard(l.m);
    fd = l.fd;
    if (fd < 0) {
      if (hold && !l.stopping) hold_locked(l, payload, question);
      return false;
    }
  }
  std::string f = platform::screen::frame(payload);
  if (write_all(fd, f)) return true;
  std::lock_guard guard(l.m);
  if (l.fd == fd) disconnect_locked(l);
  return false;
}

// ---- window snapshots -------------------------------------------------------------------------------------

void publish_snapshot(link& l) {
  struct row {
    HWND h;
    std::string frame;
    HICON icon;
    std::size_t icon_at;
  };
  std::vector<row> rows;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    int z = 0;
    for (HWND h : s.top_level) {
      auto w = user::find_locked(h);
      if (!w || !w->published || w->state != user::window::stage::alive) continue;
      const RECT f = user::frame_insets(w->style);
      std::string o = "{\"t\":\"win\",\"w\":\"" + hwnd_text(h) + "\",\"cls\":";
      json::append_quoted(&o, platform::win32::to_utf8(w->cls ? w->cls->name : L""));
      o += ",\"title\":";
      json::append_quoted(&o, platform::win32::to_utf8(w->title));
      const RECT& r = w->rect;
      o += ",\"x\":" + std::to_string(r.left) + ",\"y\":" + std::to_string(r.top) +
           ",\"cx\":" + std::to_string(r.right - r.left) + ",\"cy\":" + std::to_string(r.bottom - r.top);
      o += ",\"cl\":" + std::to_string(f.left) + ",\"ct\":" + std::to_string(f.top) +
           ",\"cw\":" + std::to_string(std::max<LONG>(0, r.right - r.left - f.left - f.right)) +
           ",\"ch\":" + std::to_string(std::max<LONG>(0, r.bottom - r.top - f.top - f.bottom));
      o += ",\"z\":" + std::to_string(z++);
      o += std::string(",\"vis\":") + ((w->style & WS_VISIBLE) ? "true" : "false");
      o += std::string(",\"caption\":") + ((w->style & WS_CAPTION) == WS_CAPTION ? "true" : "false");
      o += std::string(",\"tool\":") + ((w->ex_style & WS_EX_TOOLWINDOW) ? "true" : "false");
      o += std::string(",\"disabled\":") + ((w->style & WS_DISABLED) ? "true" : "false");
      o += std::string(",\"active\":") + (w->queue && w->queue->active == h ? "true" : "false");
      bool focus = false;
      if (w->queue && w->queue->focus)
        for (HWND x = w->queue->focus; x;) {
          if (x == h) focus = true;
          auto xw = user::find_locked(x);
          x = xw ? xw->parent : nullptr;
        }
      o += std::string(",\"focus\":") + (focus ? "true" : "false");
      o += ",\"owner\":\"" + (w->owner ? hwnd_text(w->owner) : std::string()) + "\"";
      // The title bar's picture (looked up once the window system's lock is let go): the window's own small
      // icon, else its large one, else its class's.
      HICON icon = w->icon_small ? w->icon_small : w->icon_big;
      if (!icon && w->cls) icon = w->cls->icon_small ? w->cls->icon_small : w->cls->icon;
      const std::size_t icon_at = o.size();
      // A plain window's controls, drawn in the standard look (a window hosting a document draws itself).
      bool document;
      {
        std::lock_guard lg(l.m);
        document = l.documents.count(h) != 0;
      }
      o += std::string(",\"doc\":") + (document ? "true" : "false");
      o += ",\"kids\":[";
      if (!document) {
        bool first = true;
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
          auto c = user::find_locked(*it);
          if (!c || c->state != user::window::stage::alive) continue;
          if (!first) o += ',';
          first = false;
          o += "{\"w\":\"" + hwnd_text(c->handle) + "\",\"id\":" + std::to_string(c->id) + ",\"cls\":";
          json::append_quoted(&o, platform::win32::to_utf8(c->cls ? c->cls->name : L""));
          o += ",\"title\":";
          json::append_quoted(&o, platform::win32::to_utf8(c->title));
          o += ",\"x\":" + std::to_string(c->rect.left) + ",\"y\":" + std::to_string(c->rect.top) +
               ",\"cx\":" + std::to_string(c->rect.right - c->rect.left) +
               ",\"cy\":" + std::to_string(c->rect.bottom - c->rect.top) + ",\"style\":" + std::to_string(c->style) +
               std::string(",\"vis\":") + ((c->style & WS_VISIBLE) ? "true" : "false") + "}";
        }
      }
      o += "]}";
      rows.push_back({h, std::move(o), icon, icon_at});
    }
  }
  for (auto& r : rows)
    if (std::string url = platform::icon_data_url(r.icon, 16); !url.empty())
      r.frame.insert(r.icon_at, ",\"icon\":\"" + url + "\"");
  std::set<HWND> now;
  for (auto& r : rows) {
    now.insert(r.h);
    auto it = l.sent.find(r.h);
    if (it != l.sent.end() && it->second == r.frame) continue;
    if (!send_on(l, r.frame)) return;
    l.sent[r.h] = std::move(r.frame);
  }
  for (auto it = l.sent.begin(); it != l.sent.end();) {
    if (now.count(it->first)) {
      ++it;
      continue;
    }
    if (!send_on(l, "{\"t\":\"gone\",\"w\":\"" + hwnd_text(it->first) + "\"}")) return;
    it = l.sent.erase(it);
  }
}

// ---- frames from the server -------------------------------------------------------------------------------

bool own_window(HWND h) {
  if (!h) return false;
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  return w != nullptr;
}

bool input_message_allowed(UINT m) {
  switch (m) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
      return true;
    default:
      return false;
  }
}

void handle_input(link& l, const json::value& v) {
  HWND h = hwnd_of(v, "w");
  UINT msg = static_cast<UINT>(v.integer("m"));
  if (!own_window(h) || !input_message_allowed(msg)) return;
  WPARAM wp = 0;
  LPARAM lp = 0;
  auto word = [](std::int64_t x) { return static_cast<LPARAM>(static_cast<WORD>(static_cast<short>(x))); };
  if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
    wp = static_cast<WPARAM>(v.integer("key") & 0xFF);
    lp = msg == WM_KEYUP ? static_cast<LPARAM>(0xC0000001) : 1;
  } else if (msg == WM_CHAR) {
    std::int64_t ch = v.integer("ch");
    if (ch <= 0 || ch > 0x10FFFF || (ch >= 0xD800 && ch < 0xE000)) return;
    wp = static_cast<WPARAM>(ch);
    lp = 1;
  } else {
    wp = static_cast<WPARAM>(v.integer("keys") & (MK_LBUTTON | MK_RBUTTON | MK_SHIFT | MK_CONTROL | MK_MBUTTON));
    if (msg == WM_MOUSEWHEEL)
      wp |= static_cast<WPARAM>(static_cast<WORD>(static_cast<short>(v.integer("delta")))) << 16;
    lp = word(v.integer("x")) | (word(v.integer("y")) << 16);
    if (!v.text("h").empty()) {
      element_target t;
      try {
        t.element = std::stoull(v.text("h"));
      } catch (...) {
        t.element = 0;
      }
      t.fx = std::clamp(v.number("fx", 0.5), 0.0, 1.0);
      t.fy = std::clamp(v.number("fy", 0.5), 0.0, 1.0);
      std::lock_guard guard(l.m);
      auto& q = l.targets[{h, msg}];
      if (q.size() > 64) q.pop_front();
      q.emplace_back(lp, t);
    }
  }
  PostMessageW(h, msg, wp, lp);
}

void handle_frame(link& l, const std::string& text) {
  auto v = json::parse(text, 32);
  if (!v || v->k != json::value::kind::object) return;
  std::string t = v->text("t");
  if (t == "refresh") {
    std::set<HWND> docs;
    {
      std::lock_guard guard(l.m);
      docs = l.documents;
    }
    l.sent.clear();
    publish_snapshot(l);
    for (HWND h : docs) PostMessageW(h, refresh_message(), 0, 0);
    std::function<void(std::string_view)> shell;
    {
      std::lock_guard guard(l.m);
      if (auto it = l.handlers.find("tray-refresh"); it != l.handlers.end()) shell = it->second;
    }
    if (shell) shell(text);
  } else if (t == "in") {
    handle_input(l, *v);
  } else if (t == "close") {
    if (HWND h = hwnd_of(*v, "w"); own_window(h)) PostMessageW(h, WM_CLOSE, 0, 0);
  } else if (t == "activate") {
    if (HWND h = hwnd_of(*v, "w"); own_window(h)) SetForegroundWindow(h);
  } else if (t == "move") {
    if (HWND h = hwnd_of(*v, "w"); own_window(h))
      SetWindowPos(h, nullptr, static_cast<int>(v->integer("x")), static_cast<int>(v->integer("y")), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (t == "answer") {
    std::lock_guard guard(l.m);
    auto it = l.answers.find(static_cast<std::uint64_t>(v->integer("q")));
    if (it != l.answers.end() && !it->second) {
      it->second = text;
      l.answered.notify_all();
    }
  } else if (t == "clipboard") {
    std::lock_guard guard(l.m);
    l.clipboard = platform::win32::from_utf8(v->text("text"));
  } else {
    std::function<void(std::string_view)> handler;
    {
      std::lock_guard guard(l.m);
      auto it = l.handlers.find(t);
      if (it != l.handlers.end()) handler = it->second;
    }
    if (handler) handler(text);
  }
}

bool connect_link(link& l);

void run_link(link* lp) {
  link& l = *lp;
  for (;;) {
    close_dropped(l, false);
    int fd;
    bool closing;
    {
      std::lock_guard guard(l.m);
      if (l.stopping) return;
      fd = l.fd;
      closing = !l.dropped.empty();  // a writer had the lock: another try within a second
    }
    pollfd p[2] = {{l.wake, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = ::poll(p, fd >= 0 ? 2 : 1, fd >= 0 && !closing ? -1 : 1000);
    if (n < 0 && errno != EINTR) return;
    if (p[0].revents & POLLIN) {
      std::uint64_t drained;
      while (::read(l.wake, &drained, sizeof drained) > 0) {
      }
    }
    if (fd < 0) {
      // Without a connection: try again when something is to be shown or waits to be sent.
      bool held;
      {
        std::lock_guard guard(l.m);
        held = !l.pending.empty();
      }
      if (l.dirty.exchange(false) || held) {
        if (connect_link(l))
          publish_snapshot(l);
        else
          l.dirty = true;  // a later attempt (connect() lets one through every two seconds)
      }
      continue;
    }
    if (l.dirty.exchange(false)) publish_snapshot(l);
    if (fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      unsigned char header[4];
      std::string body;
      bool ok = read_all(fd, reinterpret_cast<char*>(header), 4);
      if (ok) {
        std::uint32_t size = platform::screen::frame_length(header);
        ok = size > 0 && size <= platform::screen::max_frame_bytes;
        if (ok) {
          body.resize(size);
          ok = read_all(fd, body.data(), size);
        }
      }
      if (!ok) {
        std::lock_guard guard(l.m);
        if (l.fd == fd) disconnect_locked(l);
        l.sent.clear();
        continue;
      }
      handle_frame(l, body);
    }
  }
}

// The link thread is joined by shutdown() (which holds the link until then); a link never shut down keeps it
// until the process ends. False when it is not running (it cannot start now, or the link is ending); the next
// call that has something to show tries again.
bool ensure_thread(link& l) {
  std::lock_guard guard(l.m);
  if (l.thread.joinable()) return true;
  if (l.stopping) return false;
  try {
    l.thread = std::thread(run_link, &l);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Something is to be shown: the link thread connects if need be and sends it.
void poke(link& l) {
  l.dirty = true;
  ensure_thread(l);
  std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(l.wake, &one, sizeof one);
}

bool connect_link(link& l) {
  if (!enabled()) return false;
  {
    std::lock_guard guard(l.m);
    if (l.fd >= 0) return true;
    if (l.stopping) return false;
    auto now = std::chrono::steady_clock::now();
    if (l.last_attempt.time_since_epoch().count() && now - l.last_attempt < std::chrono::seconds(2)) return false;
    l.last_attempt = now;
  }
  const fs::path dir = folder();
  const fs::path sock = dir / "screen.sock";
  auto give_up = [&l] {
    std::lock_guard guard(l.m);
    drop_pending_locked(l);
  };
  int fd = connect_socket(sock);
  if (fd < 0) {
    // Once, under the lock: the first program to find no server starts it; the others wait for its socket.
    int lock = ::open((dir / "start.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0) {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (::flock(lock, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fd = connect_socket(sock);
      if (fd < 0) {
        spawn_server(std::getenv("MACHINE_SCREEN"));
        while (fd < 0 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          fd = connect_socket(sock);
        }
      }
      ::close(lock);  // releases the lock
    }
  }
  if (fd < 0) {
    give_up();
    return false;
  }
  {
    // The hello, then what was held, before any other frame.
    std::lock_guard w(l.write_m);
    std::deque<std::pair<std::string, std::uint64_t>> held;
    {
      std::lock_guard guard(l.m);
      if (l.fd >= 0 || l.stopping) {
        ::close(fd);  // never published: no other thread knows the number
        return l.fd >= 0;
      }
      l.fd = fd;
      held.swap(l.pending);
      l.pending_bytes = 0;
    }
    bool ok = write_all(fd, platform::screen::frame("{\"t\":\"hello\",\"pid\":" + std::to_string(::getpid()) + "}"));
    for (auto& [f, q] : held)
      if (ok) ok = write_all(fd, platform::screen::frame(f));
    if (!ok) {
      std::lock_guard guard(l.m);
      if (l.fd == fd) disconnect_locked(l);
    }
  }
  if (!ensure_thread(l)) {
    // Nobody would read the server's frames (answers, input): the connection is no use.
    std::lock_guard guard(l.m);
    if (l.fd == fd) disconnect_locked(l);
    return false;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(l.wake, &one, sizeof one);  // the thread now watches the socket
  return true;
}

}  // namespace

bool enabled() {
  const char* s = std::getenv("MACHINE_SCREEN");
  return s && *s;
}

bool connect() {
  if (!enabled()) return false;
  return connect_link(*the_link());
}

bool send(std::string_view json_object) {
  if (!enabled()) return false;
  const auto held = the_link();
  // A document is sent whole again when a page asks: only what cannot be asked for again waits.
  const bool hold = json_object.rfind("{\"t\":\"doc\"", 0) != 0;
  if (send_on(*held, json_object, hold)) return true;
  // Not connected (yet): the link thread connects.
  poke(*held);
  return false;
}

void windows_changed() {
  if (!enabled()) return;
  poke(*the_link());
}

void add_document_window(HWND hwnd) {
  if (!enabled()) return;
  const auto held = the_link();
  link& l = *held;
  {
    std::lock_guard guard(l.m);
    l.documents.insert(hwnd);
  }
  windows_changed();
}

void remove_document_window(HWND hwnd) {
  if (!enabled()) return;
  const auto held = the_link();
  link& l = *held;
  std::lock_guard guard(l.m);
  l.documents.erase(hwnd);
  for (auto it = l.targets.begin(); it != l.targets.end();)
    it = it->first.first == hwnd ? l.targets.erase(it) : std::next(it);
}

UINT refresh_message() {
  static const UINT id = RegisterWindowMessageW(L"Screen refresh");
  return id;
}

std::optional<element_target> take_target(HWND hwnd, UINT msg, LPARAM lparam) {
  if (!enabled()) return std::nullopt;
  const auto held = the_link();
  link& l = *held;
  std::lock_guard guard(l.m);
  auto it = l.targets.find({hwnd, msg});
  if (it == l.targets.end()) return std::nullopt;
  auto& q = it->second;
  while (!q.empty()) {
    auto [lp, t] = q.front();
    q.pop_front();
    if (lp == lparam) return t;  // earlier ones were input the window never handled
  }
  return std::nullopt;
}

std::optional<std::string> ask(std::string_view type, std::string_view members, std::chrono::milliseconds timeout) {
  if (!enabled()) return std::nullopt;
  const auto held = the_link();
  link& l = *held;
  std::uint64_t q;
  {
    std::lock_guard guard(l.m);
    if (l.stopping) return std::nullopt;  // the link is ending: nobody would answer
    q = l.next_question++;
    l.answers[q] = std::nullopt;
  }
  std::string frame = "{\"t\":" + json::quoted(type) + ",\"q\":" + std::to_string(q);
  if (!members.empty()) frame += "," + std::string(members);
  frame += "}";
  std::optional<std::string> result;
  // Without a connection the question is held for the one the link thread makes; the answer comes through it.
  if (!send_on(l, frame, true, q)) poke(l);
  {
    auto until = std::chrono::steady_clock::now() + timeout;
    auto queue = user::current_queue();
    std::unique_lock lock(l.m);
    while (!l.answers[q] && std::chrono::steady_clock::now() < until) {
      l.answered.wait_for(lock, std::chrono::milliseconds(20));
      lock.unlock();
      user::deliver_incoming(*queue);  // a modal wait still answers what other threads send
      lock.lock();
    }
    if (l.answers[q] && !l.answers[q]->empty()) result = l.answers[q];
  }
  std::lock_guard guard(l.m);
  l.answers.erase(q);
  return result;
}

void on_page_frame(std::string type, std::function<void(std::string_view)> handler) {
  const auto held = the_link();
  link& l = *held;
  std::lock_guard guard(l.m);
  l.handlers[std::move(type)] = std::move(handler);
}

std::optional<std::wstring> clipboard_text() {
  if (!enabled()) return std::nullopt;
  const auto held = the_link();
  link& l = *held;
  std::lock_guard guard(l.m);
  return l.clipboard;
}

void set_clipboard_text(std::wstring_view text) {
  std::string f = "{\"t\":\"clip\",\"text\":" + json::quoted(platform::win32::to_utf8(text)) + "}";
  send(f);
}

void shutdown() {
  std::shared_ptr<link> held;
  {
    std::lock_guard guard(g_link_m);
    if (auto& l = current_link(); l && l->pid == ::getpid()) held = l;
  }
  if (!held) return;
  link& l = *held;
  std::thread t;
  {
    std::lock_guard guard(l.m);
    if (l.stopping) return;  // another caller is ending it
    l.stopping = true;
    disconnect_locked(l);  // a writer blocked on the socket fails; askers wake with nothing
    drop_pending_locked(l);
    t = std::move(l.thread);
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(l.wake, &one, sizeof one);
  if (t.joinable()) t.join();
  close_dropped(l, true);
  // Calls still under way keep the link until they return; the next call makes a fresh one.
  std::lock_guard guard(g_link_m);
  if (current_link() == held) current_link().reset();
}

}  // namespace platform::screen_link
