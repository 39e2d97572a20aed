// The RPC server loop (platform/rpc.h): one thread reads every connection's request as its bytes arrive,
// and a bounded number of threads run the calls; the loop's end waits for them (bounded) before it answers.
#include <platform/deadline.h>
#include <platform/machine.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "rpc_wire.h"

namespace platform::rpc {

namespace {

namespace wire = platform::rpc::wire;
using wire::clock;

// A reply is a few bytes: a peer that does not take them within this long is left.
constexpr auto reply_wait = std::chrono::seconds(5);

std::atomic<bool> stop_requested{false};

void on_term(int) { stop_requested = true; }

struct shared_state {
  std::function<reply(const request&)> dispatch;
  std::atomic<std::size_t> active{0};  // raised by the serving thread, lowered under `lock` by the call's own
  std::atomic<long long> last_activity_ms{0};
  std::mutex lock;
  std::condition_variable call_ended;
};

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count();
}

void send_reply(int fd, std::uint8_t kind, std::uint32_t value, clock::duration wait = reply_wait) {
  wire::writer w;
  w.u8(kind);
  w.u32(value);
  wire::write_all(fd, w.frame(), clock::now() + wait);
}

// A connection whose request is on its way: the bytes so far, and the time it has left.
struct pending {
  int fd = -1;
  std::string bytes;
  clock::time_point deadline;
};

enum class progress { waiting, complete, dropped };

// Reads what has arrived, never more than the frame claims (and never a frame beyond the limit).
progress read_some(pending& p) {
  for (;;) {
    std::size_t want = 4;
    if (p.bytes.size() >= 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(p.bytes.data());
      const std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
      if (n > wire::max_frame) return progress::dropped;
      want = 4 + std::size_t{n};
    }
    if (p.bytes.size() >= 4 && p.bytes.size() == want) return progress::complete;
    char buf[4096];
    const std::size_t room = std::min(sizeof buf, want - p.bytes.size());
    const ssize_t r = ::recv(p.fd, buf, room, 0);
    if (r > 0) {
      p.bytes.append(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return progress::waiting;
    return progress::dropped;
  }
}

// Parses a request body; false when it is malformed.
bool parse_request(wire::reader& r, request& req) {
  r.raw(req.interface_uuid, 16);
  req.major = r.u16();
  req.minor = r.u16();
  r.raw(req.object_uuid, 16);
  req.procedure = r.u32();
  const std::uint32_t count = r.u32();
  for (std::uint32_t i = 0; i < count && !r.failed(); ++i) {
    const std::uint8_t type = r.u8();
    if (type == 1)
      req.arguments.emplace_back(static_cast<std::int32_t>(r.u32()));
    else if (type == 2)
      req.arguments.emplace_back(r.text16());
    else
      return false;
  }
  return !r.failed() && r.at_end();
}

// Answers a whole request: control requests and faults at once on this thread, calls on a thread of their
// own (when one is free). Takes the descriptor.
void answer(int fd, std::string_view body, const std::shared_ptr<shared_state>& state, std::size_t max_calls) {
  wire::reader r(body);
  const std::uint8_t kind = r.u8();
  if (kind == wire::kind_control) {
    const std::string command = r.bytes();
    const bool known = !r.failed() && r.at_end() && (command == "shutdown" || command == "ping");
    if (known && command == "shutdown") stop_requested = true;
    send_reply(fd, known ? wire::kind_result : wire::kind_fault, known ? 1 : RPC_S_PROCNUM_OUT_OF_RANGE);
    ::close(fd);
    return;
  }
  auto req = std::make_unique<request>();
  if (kind != wire::kind_request || !parse_request(r, *req)) {
    send_reply(fd, wire::kind_fault, RPC_X_BAD_STUB_DATA);
    ::close(fd);
    return;
  }
  // A stop that came in this round (a "shutdown" read before this request, or SIGTERM): no call starts.
  if (stop_requested) {
    send_reply(fd, wire::kind_fault, RPC_S_SERVER_UNAVAILABLE);
    ::close(fd);
    return;
  }
  if (state->active >= max_calls) {
    send_reply(fd, wire::kind_fault, RPC_S_SERVER_TOO_BUSY);
    ::close(fd);
    return;
  }
  ++state->active;
  state->last_activity_ms = now_ms();
  try {
    std::thread([fd, state, req = std::move(req)] {
      const reply result = state->dispatch(*req);
      send_reply(fd, result.fault ? wire::kind_fault : wire::kind_result, static_cast<std::uint32_t>(result.value));
      ::close(fd);
      state->last_activity_ms = now_ms();
      // Past this point the call touches nothing but its share of the state: serve() may answer.
      std::lock_guard guard(state->lock);
      --state->active;
      state->call_ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    --state->active;
    send_reply(fd, wire::kind_fault, RPC_S_SERVER_TOO_BUSY);
    ::close(fd);
  }
}

}  // namespace

int serve(const server_options& options) {
  const auto path = pipe_socket_path(options.endpoint);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.empty() || p.size() >= sizeof addr.sun_path) return 1;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);

  stop_requested = false;
  struct sigaction sa {};
  sa.sa_handler = on_term;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return 1;
  ::unlink(p.c_str());  // a socket left by a dead server: the caller holds the instance lock
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(listener, 64) != 0) {
    ::close(listener);
    return 1;
  }
  if (options.ready_fd >= 0) {
    [[maybe_unused]] const ssize_t w = ::write(options.ready_fd, "R", 1);
    ::close(options.ready_fd);
  }

  // Shared with call threads that may outlive this function (a procedure that never returns, or one that
  // returns after call_end_wait).
  auto state = std::make_shared<shared_state>();
  state->dispatch = options.dispatch;
  state->last_activity_ms = now_ms();
  const std::size_t max_connections = std::max<std::size_t>(1, options.max_connections);
  std::list<pending> waiting;  // oldest first
  auto drop = [&](std::list<pending>::iterator it) {
    ::close(it->fd);
    return waiting.erase(it);
  };
  while (!stop_requested) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    auto wake = clock::now() + std::chrono::milliseconds(200);
    for (const auto& w : waiting) {
      fds.push_back({w.fd, POLLIN, 0});
      wake = std::min(wake, w.deadline);
    }
    const int r = ::poll(fds.data(), fds.size(), platform::deadline::ms_left(wake));
    if (r < 0 && errno != EINTR) break;

    // Requests first: a connection already here is served before new ones are taken.
    auto it = waiting.begin();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        ++it;
        continue;
      }
      switch (read_some(*it)) {
        case progress::waiting:
          ++it;
          break;
        case progress::dropped:
          it = drop(it);
          break;
        case progress::complete: {
          const int fd = it->fd;
          const std::string bytes = std::move(it->bytes);
          it = waiting.erase(it);
          answer(fd, std::string_view(bytes).substr(4), state, options.max_calls);
          break;
        }
      }
    }
    const auto now = clock::now();
    for (auto w = waiting.begin(); w != waiting.end();) w = w->deadline <= now ? drop(w) : std::next(w);

    if (r > 0 && (fds[0].revents & POLLIN)) {
      for (int accepted = 0; accepted < 16; ++accepted) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        state->last_activity_ms = now_ms();
        if (!wire::peer_is_trusted(fd)) {
          send_reply(fd, wire::kind_fault, RPC_S_ACCESS_DENIED, std::chrono::milliseconds(0));
          ::close(fd);
          continue;
        }
        if (waiting.size() >= max_connections) drop(waiting.begin());
        waiting.push_back({fd, {}, clock::now() + options.request_wait});
      }
      continue;
    }
    // The machine is gone (a test's machine removed): nobody can reach this server any more.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) break;
    if (options.busy && options.busy()) state->last_activity_ms = now_ms();
    if (waiting.empty() && state->active == 0 && now_ms() - state->last_activity_ms > options.linger.count()) break;
  }
  for (auto& w : waiting) ::close(w.fd);
  ::close(listener);
  ::unlink(p.c_str());
  std::unique_lock guard(state->lock);
  const bool ended = state->call_ended.wait_for(guard, options.call_end_wait, [&] { return state->active == 0; });
  return ended ? 0 : calls_still_running;
}

}  // namespace platform::rpc
