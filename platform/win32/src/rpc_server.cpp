// The RPC server loop (platform/rpc.h): one socket per endpoint, one thread per call.
#include <platform/machine.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "rpc_wire.h"

namespace platform::rpc {

namespace {

namespace wire = platform::rpc::wire;
using wire::clock;

// A client gets this long to send its request before the server drops it.
constexpr auto request_wait = std::chrono::seconds(30);

std::atomic<bool> stop_requested{false};

void on_term(int) { stop_requested = true; }

struct shared_state {
  std::function<reply(const request&)> dispatch;
  std::atomic<int> active{0};
  std::atomic<long long> last_activity_ms{0};
};

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count();
}

void send_reply(int fd, std::uint8_t kind, std::uint32_t value) {
  wire::writer w;
  w.u8(kind);
  w.u32(value);
  wire::write_all(fd, w.frame(), clock::now() + request_wait);
}

void handle(int fd, shared_state& state) {
  std::string body;
  if (wire::read_frame(fd, body, clock::now() + request_wait) != wire::io::ok) return;
  wire::reader r(body);
  const std::uint8_t kind = r.u8();
  if (kind == wire::kind_control) {
    const std::string command = r.bytes();
    if (r.failed() || !r.at_end() || !wire::peer_is_trusted(fd)) {
      send_reply(fd, wire::kind_fault, RPC_S_ACCESS_DENIED);
      return;
    }
    if (command == "shutdown") stop_requested = true;
    const bool known = command == "shutdown" || command == "ping";
    send_reply(fd, known ? wire::kind_result : wire::kind_fault, known ? 1 : RPC_S_PROCNUM_OUT_OF_RANGE);
    return;
  }
  if (kind != wire::kind_request) {
    send_reply(fd, wire::kind_fault, RPC_X_BAD_STUB_DATA);
    return;
  }
  request req;
  r.raw(req.interface_uuid, 16);
  req.major = r.u16();
  req.minor = r.u16();
  r.raw(req.object_uuid, 16);
  req.procedure = r.u32();
  const std::uint32_t count = r.u32();
  for (std::uint32_t i = 0; i < count && !r.failed(); ++i) {
    const std::uint8_t type = r.u8();
    if (type == 1) {
      req.arguments.emplace_back(static_cast<std::int32_t>(r.u32()));
    } else if (type == 2) {
      req.arguments.emplace_back(r.text16());
    } else {
      send_reply(fd, wire::kind_fault, RPC_X_BAD_STUB_DATA);
      return;
    }
  }
  if (r.failed() || !r.at_end()) {
    send_reply(fd, wire::kind_fault, RPC_X_BAD_STUB_DATA);
    return;
  }
  const reply answer = state.dispatch(req);
  send_reply(fd, answer.fault ? wire::kind_fault : wire::kind_result, static_cast<std::uint32_t>(answer.value));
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

  // Shared with call threads that may outlive this function (a procedure that never returns).
  auto state = std::make_shared<shared_state>();
  state->dispatch = options.dispatch;
  state->last_activity_ms = now_ms();
  while (!stop_requested) {
    pollfd pf{listener, POLLIN, 0};
    const int r = ::poll(&pf, 1, 200);
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        ++state->active;
        state->last_activity_ms = now_ms();
        std::thread([fd, state] {
          handle(fd, *state);
          ::close(fd);
          state->last_activity_ms = now_ms();
          --state->active;
        }).detach();
      }
      continue;
    }
    // The machine is gone (a test's machine removed): nobody can reach this server any more.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) break;
    if (state->active == 0 && now_ms() - state->last_activity_ms > options.linger.count()) break;
  }
  ::close(listener);
  ::unlink(p.c_str());
  return 0;
}

}  // namespace platform::rpc
