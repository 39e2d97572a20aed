// Windows seen across the processes of one logon session.
//
// A process that has top-level windows lists them in the session's run folder ("windows/<pid>.list": the pid,
// the process start time, then one line per window with its handle, thread, class and title) and accepts
// WM_COPYDATA on a Unix socket beside it ("windows/<pid>.sock", mode 0600, in a folder only the user can
// enter). A sender connects, the peers check each other's user id (the same user, or root), the request's
// bytes are copied and handed to the window's thread as a sent message, and the window procedure's answer
// goes back. A list whose process is gone (or whose pid now belongs to another process) is removed when found.
#include <errhandlingapi.h>
#include <fcntl.h>
#include <platform/machine.h>
#include <platform/message_pump.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <winerror.h>
#include <winuser.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "user_state.h"

namespace fs = std::filesystem;

namespace platform::win32::user {
namespace {

constexpr char request_magic[8] = {'U', 'L', 'W', 'M', 'S', 'G', '0', '1'};
constexpr std::uint32_t max_copy_bytes = 16u << 20;
constexpr unsigned default_timeout_ms = 5000;
constexpr unsigned max_timeout_ms = 60000;
constexpr int max_connections = 32;

struct request {
  char magic[8];
  std::uint64_t hwnd;
  std::uint32_t msg;
  std::uint32_t timeout_ms;
  std::uint64_t data;  // COPYDATASTRUCT.dwData
  std::uint32_t size;  // COPYDATASTRUCT.cbData
  std::uint32_t reserved;
};

struct reply {
  std::uint32_t status;  // 0, or the error the sender reports
  std::uint32_t reserved;
  std::int64_t result;
};

std::atomic<bool> peer_uid_faked{false};
std::atomic<unsigned> fake_peer_uid{0};
std::atomic<int> connections{0};

// Empty when the folder cannot be made safe; no window is then listed or reached, and the paths below are empty.
fs::path windows_folder() {
  try {
    return platform::machine::private_folder(platform::machine::session_run_folder(), "windows");
  } catch (const fs::filesystem_error&) {
    return {};
  }
}

fs::path list_path(const fs::path& folder, int pid) {
  return folder.empty() ? fs::path() : folder / (std::to_string(pid) + ".list");
}
fs::path socket_path(const fs::path& folder, int pid) {
  return folder.empty() ? fs::path() : folder / (std::to_string(pid) + ".sock");
}

// Field 22 of /proc/<pid>/stat: tells a live process from a later one that reuses its pid. 0 when gone.
std::uint64_t start_time_of(int pid) {
  std::string text;
  try {
    // A process that ends while its entry is read makes the read fail (ESRCH), which the stream throws.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return 0;
  }
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

bool full_io(int fd, void* data, std::size_t size, bool write, std::uint64_t deadline) {
  auto* p = static_cast<char*>(data);
  while (size) {
    const auto now = real_ms();
    if (now >= deadline) return false;
    pollfd pfd{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = write ? ::send(fd, p, size, MSG_NOSIGNAL) : ::recv(fd, p, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool peer_uid(int fd, unsigned* uid, int* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  if (pid) *pid = cred.pid;
  return true;
}

bool uid_allowed(unsigned uid) { return uid == ::geteuid() || uid == 0; }

void answer(int fd, std::uint32_t status, LRESULT result) {
  reply r{status, 0, static_cast<std::int64_t>(result)};
  full_io(fd, &r, sizeof r, true, real_deadline_ms(1000));
}

void serve(int fd) {
  struct closer {
    int fd;
    ~closer() {
      ::close(fd);
      --connections;
    }
  } guard{fd};
  unsigned uid = 0;
  if (!peer_uid(fd, &uid, nullptr)) return;
  if (peer_uid_faked) uid = fake_peer_uid;
  if (!uid_allowed(uid)) {
    answer(fd, ERROR_ACCESS_DENIED, 0);
    return;
  }
  request q{};
  const auto deadline = real_deadline_ms(default_timeout_ms);
  if (!full_io(fd, &q, sizeof q, false, deadline)) return;
  if (std::memcmp(q.magic, request_magic, sizeof request_magic) != 0 || q.msg != WM_COPYDATA ||
      q.size > max_copy_bytes) {
    answer(fd, ERROR_INVALID_PARAMETER, 0);
    return;
  }
  auto sm = std::make_shared<sent_message>();
  sm->payload.resize(q.size);
  if (q.size && !full_io(fd, sm->payload.data(), q.size, false, deadline)) return;
  std::shared_ptr<window> w;
  {
    auto& s = state();
    std::lock_guard lock(s.m);
    w = find_locked(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(q.hwnd)));
    if (w && (!w->published || w->state != window::stage::alive)) w = nullptr;
  }
  if (!w) {
    answer(fd, ERROR_INVALID_WINDOW_HANDLE, 0);
    return;
  }
  sm->copy = COPYDATASTRUCT{static_cast<ULONG_PTR>(q.data), q.size, q.size ? sm->payload.data() : nullptr};
  bool ok = false;
  const unsigned timeout = std::clamp<unsigned>(q.timeout_ms, 1, max_timeout_ms);
  // wParam names the sender's window on Windows; a handle of another process means nothing here.
  const LRESULT result = send_local(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&sm->copy), timeout, &ok, sm);
  answer(fd, ok ? 0 : GetLastError(), result);
}

void accept_loop(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;
    }
    if (++connections > max_connections) {
      --connections;
      ::close(fd);
      continue;
    }
    try {
      std::thread(serve, fd).detach();
    } catch (...) {
      --connections;
      ::close(fd);
    }
  }
}

int cleanup_pid = 0;

void remove_own_files() {
  auto& s = state();
  if (cleanup_pid != ::getpid() || s.listed_in.empty()) return;
  std::error_code ec;
  fs::remove(list_path(s.listed_in, cleanup_pid), ec);
  fs::remove(socket_path(s.listed_in, cleanup_pid), ec);
}

// publish_m held.
bool start_listening(const fs::path& folder) {
  auto& s = state();
  if (s.listening) return true;
  const fs::path path = socket_path(folder, ::getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(path.c_str());
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  try {
    std::thread(accept_loop, fd).detach();
  } catch (...) {
    ::close(fd);
    return false;
  }
  s.listening = true;
  if (cleanup_pid != ::getpid()) {
    const bool first = cleanup_pid == 0;
    cleanup_pid = ::getpid();
    if (first) std::atexit(remove_own_files);
  }
  return true;
}

struct listed {
  std::uint64_t handle;
  DWORD tid;
  std::wstring cls;
  std::wstring title;
};

// The windows of one list, or nullopt when the list is stale (and then removed) or unreadable.
std::optional<std::vector<listed>> read_list(const fs::path& folder, int pid, std::uint64_t* start_time) {
  std::ifstream in(list_path(folder, pid));
  if (!in) return std::nullopt;
  std::string magic;
  int listed_pid = 0;
  std::uint64_t listed_start = 0;
  if (!(in >> magic >> listed_pid >> listed_start) || magic != "ulmaric-windows-1" || listed_pid != pid)
    return std::nullopt;
  if (start_time_of(pid) != listed_start) {
    std::error_code ec;  // the process is gone: its list and socket are stale
    fs::remove(list_path(folder, pid), ec);
    fs::remove(socket_path(folder, pid), ec);
    return std::nullopt;
  }
  *start_time = listed_start;
  std::vector<listed> out;
  std::uint64_t handle;
  DWORD tid;
  std::string cls, title;
  while (in >> handle >> tid >> cls >> title) {
    if (title == "-") title.clear();
    auto c = hex_decode(cls);
    auto t = hex_decode(title);
    if (c && t) out.push_back(listed{handle, tid, std::move(*c), std::move(*t)});
  }
  return out;
}

}  // namespace

void publish_windows() {
  auto& s = state();
  std::lock_guard publishing(s.publish_m);
  std::vector<listed> mine;
  {
    std::lock_guard lock(s.m);
    for (HWND h : s.top_level) {
      auto w = find_locked(h);
      if (w && w->published && w->state == window::stage::alive)
        mine.push_back(listed{reinterpret_cast<std::uintptr_t>(h), w->thread_id, w->cls->name, w->title});
    }
  }
  const int pid = ::getpid();
  std::error_code ec;
  // Once listed, the process stays in that folder; nothing is created at all when nothing is to be listed (a
  // thread ending at exit must not make a machine that a test has removed already).
  if (mine.empty()) {
    if (!s.listed_in.empty()) fs::remove(list_path(s.listed_in, pid), ec);
    return;
  }
  if (s.listed_in.empty()) s.listed_in = windows_folder().string();
  const fs::path folder = s.listed_in;
  if (!fs::is_directory(folder, ec)) return;
  if (!start_listening(folder)) return;  // no socket, no listing: nobody could reach these windows
  static std::uint64_t own_start = 0;
  static int own_pid = 0;
  if (own_pid != pid) {
    own_pid = pid;
    own_start = start_time_of(pid);
  }
  std::ostringstream text;
  text << "ulmaric-windows-1 " << pid << ' ' << own_start << '\n';
  for (const auto& w : mine) {
    const std::string title = hex_encode(w.title);
    text << w.handle << ' ' << w.tid << ' ' << hex_encode(w.cls) << ' ' << (title.empty() ? "-" : title) << '\n';
  }
  const fs::path target = list_path(folder, pid);
  const fs::path temporary = folder / (std::to_string(pid) + ".list.new");
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text.str();
    if (!out.flush()) return;
  }
  ::chmod(temporary.c_str(), 0600);
  fs::rename(temporary, target, ec);
}

HWND remote_handle_for(const remote_window& r) {
  auto& s = state();
  std::lock_guard lock(s.m);
  for (auto& [value, known] : s.remote) {
    if (known.pid == r.pid && known.remote_handle == r.remote_handle && known.start_time == r.start_time) {
      known.cls = r.cls;
      known.title = r.title;
      return known.local;
    }
  }
  remote_window entry = r;
  entry.local = new_handle_locked();
  s.remote.emplace(reinterpret_cast<std::uintptr_t>(entry.local), entry);
  s.has_remote = true;
  return entry.local;
}

std::vector<remote_window> remote_windows() {
  std::vector<remote_window> out;
  const fs::path folder = windows_folder();
  std::vector<int> pids;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.size() > 5 && name.ends_with(".list")) {
      const int pid = std::atoi(name.c_str());
      if (pid > 0 && pid != ::getpid()) pids.push_back(pid);
    }
  }
  std::sort(pids.begin(), pids.end());
  for (int pid : pids) {
    std::uint64_t start = 0;
    auto list = read_list(folder, pid, &start);
    if (!list) continue;
    for (auto& w : *list) {
      remote_window r{nullptr, pid, w.tid, w.handle, start, w.cls, w.title};
      r.local = remote_handle_for(r);
      out.push_back(std::move(r));
    }
  }
  return out;
}

bool is_remote(HWND h) {
  auto& s = state();
  if (!s.has_remote || !h) return false;
  std::lock_guard lock(s.m);
  return s.remote.count(reinterpret_cast<std::uintptr_t>(h)) != 0;
}

std::optional<remote_window> remote_info(HWND h) {
  auto& s = state();
  if (!s.has_remote || !h) return std::nullopt;
  std::lock_guard lock(s.m);
  auto it = s.remote.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == s.remote.end()) return std::nullopt;
  return it->second;
}

bool remote_alive(const remote_window& r) {
  std::uint64_t start = 0;
  auto list = read_list(windows_folder(), r.pid, &start);
  if (!list || start != r.start_time) return false;
  for (auto& w : *list)
    if (w.handle == r.remote_handle) {
      remote_handle_for(remote_window{nullptr, r.pid, w.tid, w.handle, start, w.cls, w.title});  // fresh title
      return true;
    }
  return false;
}

LRESULT send_remote(HWND h, UINT msg, WPARAM, LPARAM lp, unsigned timeout_ms, bool* ok) {
  *ok = false;
  auto r = remote_info(h);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (msg != WM_COPYDATA) {
    SetLastError(ERROR_ACCESS_DENIED);  // only bytes cross a process, never a pointer
    return 0;
  }
  const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  if (!copy || copy->cbData > max_copy_bytes || (copy->cbData && !copy->lpData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!remote_alive(*r)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const fs::path path = socket_path(windows_folder(), r->pid);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } guard{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetLastError(errno == EAGAIN ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  unsigned uid = 0;
  int pid = 0;
  if (!peer_uid(fd, &uid, &pid) || !uid_allowed(uid) || pid != r->pid) {
    SetLastError(ERROR_ACCESS_DENIED);  // someone else's socket: send it nothing
    return 0;
  }
  timeout_ms = std::clamp<unsigned>(timeout_ms, 1, max_timeout_ms);
  const auto deadline = real_deadline_ms(timeout_ms + 2000);  // the receiver applies timeout_ms to the window thread
  request q{};
  std::memcpy(q.magic, request_magic, sizeof q.magic);
  q.hwnd = r->remote_handle;
  q.msg = WM_COPYDATA;
  q.timeout_ms = timeout_ms;
  q.data = copy->dwData;
  q.size = copy->cbData;
  if (!full_io(fd, &q, sizeof q, true, deadline) ||
      (copy->cbData && !full_io(fd, copy->lpData, copy->cbData, true, deadline))) {
    // A refused peer answers at once and closes: tell that apart from a broken connection.
    reply early{};
    if (full_io(fd, &early, sizeof early, false, real_deadline_ms(200)) && early.status) {
      SetLastError(early.status);
      return 0;
    }
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  // While waiting, this thread still answers messages other threads of this process send to it.
  auto me = current_queue();
  reply answer_bytes{};
  std::size_t got = 0;
  while (got < sizeof answer_bytes) {
    const auto now = real_ms();
    if (now >= deadline) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    me->drain();
    deliver_incoming(*me);
    pollfd fds[2] = {{fd, POLLIN, 0}, {me->wait_fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t k = ::recv(fd, reinterpret_cast<char*>(&answer_bytes) + got, sizeof answer_bytes - got, 0);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  if (got < sizeof answer_bytes) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // the receiver went away without answering
    return 0;
  }
  if (answer_bytes.status) {
    SetLastError(answer_bytes.status);
    return 0;
  }
  *ok = true;
  return static_cast<LRESULT>(answer_bytes.result);
}

}  // namespace platform::win32::user

namespace platform::testing {

void fake_copydata_peer_uid(std::optional<unsigned> uid) {
  platform::win32::user::fake_peer_uid = uid.value_or(0);
  platform::win32::user::peer_uid_faked = uid.has_value();
}

}  // namespace platform::testing
