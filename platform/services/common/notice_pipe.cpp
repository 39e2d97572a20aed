/*
 * Runs the notice pipe as a Unix SOCK_SEQPACKET socket served by one background thread. Each loop
 * of serve polls a stop eventfd, the listener, connections still owing their product code, and
 * subscribers. Under the lock it moves connections from pending to subscribed, drops expired or
 * closed ones, and then accepts new connections. publish runs on the caller's thread and sends to
 * matching subscribers under the same lock. The condition variable lets wait_for_subscribers see
 * each change to the subscriber list.
 */
#include "platform/services/notice_pipe.h"

#include <platform/deadline.h>
#include <platform/paths.h>
#include <platform/rpc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace platform::services {

namespace {

using clock = std::chrono::steady_clock;
constexpr std::size_t max_product_code = 64;
constexpr auto subscription_wait = std::chrono::seconds(5);

std::string utf8(const std::wstring& text) { return platform::paths::host_name(text); }

// Only '&', '<' and '>' are replaced, so a text can neither open nor close an element.
std::string escaped(const std::wstring& text) {
  std::string out;
  for (char c : utf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Accepts a peer only when SO_PEERCRED reports this process's effective uid or uid 0; a failed
// query rejects it.
bool trusted(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

}  // namespace

// Example: kind L"Started", product L"P", path L"x", fields {{L"Step", L"1"}} gives
// "<Started><Task><Product>P</Product><Path>x</Path></Task><Step>1</Step></Started>".
std::string notice_xml(const std::wstring& kind, const std::wstring& product, const std::wstring& path,
                       const std::vector<std::pair<std::wstring, std::wstring>>& fields) {
  const std::string root = escaped(kind);
  std::string xml =
      "<" + root + "><Task><Product>" + escaped(product) + "</Product><Path>" + escaped(path) + "</Path></Task>";
  for (const auto& [name, value] : fields)
    xml += "<" + escaped(name) + ">" + escaped(value) + "</" + escaped(name) + ">";
  return xml + "</" + root + ">";
}

struct notice_server::state {
  int listener = -1;
  int stop_fd = -1;
  std::string socket_path;
  // Guards pending and subscribed, which both serve and send change.
  mutable std::mutex lock;
  // Notified whenever subscribed gains or loses an entry.
  mutable std::condition_variable changed;
  struct waiting {
    int fd;
    clock::time_point deadline;
  };
  std::list<waiting> pending;                          // connected, product code not yet sent
  std::list<std::pair<int, std::wstring>> subscribed;  // descriptor, product code (upper case)
  std::thread thread;

  void serve();
  // The lock is held across the sends, so a subscriber that does not take the message can hold
  // publish for up to its 2 s send timeout.
  void send(const std::wstring& product, std::string_view notice) {
    const std::wstring code = platform::paths::upper_name(product);
    std::lock_guard guard(lock);
    for (auto it = subscribed.begin(); it != subscribed.end();) {
      if (it->second != code) {
        ++it;
        continue;
      }
      ssize_t sent;
      do {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE; a failed send
        // closes and drops that subscriber.
        sent = ::send(it->first, notice.data(), notice.size(), MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      if (sent < 0) {
        ::close(it->first);
        it = subscribed.erase(it);
        changed.notify_all();
      } else {
        ++it;
      }
    }
  }
};

void notice_server::state::serve() {
  for (;;) {
    std::vector<pollfd> fds{{stop_fd, POLLIN, 0}, {listener, POLLIN, 0}};
    // At most a second of sleep, sooner for the earliest pending deadline, so expired connections
    // are closed on time.
    auto wake = clock::now() + std::chrono::seconds(1);
    std::vector<int> subscriber_fds;
    {
      std::lock_guard guard(lock);
      for (const auto& w : pending) {
        fds.push_back({w.fd, POLLIN, 0});
        wake = std::min(wake, w.deadline);
      }
      // Subscriber descriptors are copied so the lock is not held during poll.
      for (const auto& s : subscribed) subscriber_fds.push_back(s.first);
    }
    const std::size_t first_subscriber = fds.size();
    for (int fd : subscriber_fds) fds.push_back({fd, POLLIN, 0});
    // Any poll failure other than EINTR ends the thread; a write to stop_fd ends it too.
    if (::poll(fds.data(), fds.size(), platform::deadline::ms_left(wake)) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;

    // Subscriptions on their way: the first message is the product code.
    std::unique_lock guard(lock);
    // Indices 2 up to first_subscriber are pending connections, in the order they were added to
    // fds.
    for (std::size_t i = 2; i < first_subscriber; ++i) {
      if (!fds[i].revents) continue;
      const auto it = std::find_if(pending.begin(), pending.end(), [&](const waiting& w) { return w.fd == fds[i].fd; });
      if (it == pending.end()) continue;
      char code[max_product_code + 1];
      // MSG_TRUNC makes recv return the whole message's length, so a code longer than 64 bytes is
      // seen and refused even though only 65 bytes fit.
      const ssize_t n = ::recv(it->fd, code, sizeof code, MSG_DONTWAIT | MSG_TRUNC);
      if (n > 0 && static_cast<std::size_t>(n) <= max_product_code) {
        // A reader that stops taking notices must not hold the service: sends give up after 2 s.
        const timeval limit{2, 0};
        ::setsockopt(it->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        subscribed.emplace_back(it->fd,
                                platform::paths::upper_name(platform::paths::windows_name(std::string_view(code, n))));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Nothing to read yet: the connection stays pending, because continue skips the erase
        // below.
        continue;
      } else {
        ::close(it->fd);
      }
      pending.erase(it);
      changed.notify_all();
    }
    // Connections that have not sent a code within 5 s of being accepted are closed.
    const auto now = clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->deadline > now) {
        ++it;
        continue;
      }
      ::close(it->fd);
      it = pending.erase(it);
    }

    // Subscribers: what they send is dropped; an end of the connection removes them. A descriptor a send has
    // closed meanwhile is not touched (its number may already be another's).
    for (std::size_t i = first_subscriber; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const auto it =
          std::find_if(subscribed.begin(), subscribed.end(), [&](const auto& s) { return s.first == fds[i].fd; });
      if (it == subscribed.end()) continue;
      char scrap[512];
      const ssize_t n = ::recv(it->first, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(it->first);
        subscribed.erase(it);
        changed.notify_all();
      }
    }
    guard.unlock();

    if (fds[1].revents & POLLIN) {
      // At most 16 accepts per round, so a burst of connections still leaves time for the other
      // work; the listener is non-blocking, so accept4 fails once the queue is empty.
      for (int accepted = 0; accepted < 16; ++accepted) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        if (!trusted(fd)) {
          ::close(fd);
          continue;
        }
        std::lock_guard g(lock);
        pending.push_back({fd, clock::now() + subscription_wait});
      }
    }
  }
}

notice_server::notice_server(const std::wstring& pipe_name) : state_(std::make_shared<state>()) {
  constexpr std::wstring_view prefix = L"\\\\.\\pipe\\";
  // The name must begin with "\\.\pipe\", compared without case, and have something after it.
  if (pipe_name.size() <= prefix.size() || !platform::paths::names_equal(pipe_name.substr(0, prefix.size()), prefix))
    throw std::runtime_error("not a pipe name");
  // Uses the same socket path a client derives from "\pipe\<name>".
  const auto path = platform::rpc::pipe_socket_path(L"\\pipe\\" + pipe_name.substr(prefix.size()));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  state_->socket_path = path.string();
  // sun_path must also hold the terminating NUL, hence >=.
  if (state_->socket_path.empty() || state_->socket_path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("the pipe has no socket path");
  std::memcpy(addr.sun_path, state_->socket_path.c_str(), state_->socket_path.size() + 1);
  state_->listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  state_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state_->listener < 0 || state_->stop_fd < 0) throw std::runtime_error("cannot make the pipe's socket");
  ::unlink(state_->socket_path.c_str());
  // The run folder is the user's own (0700); the socket is the user's only as well.
  if (::bind(state_->listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(state_->socket_path.c_str(), 0600) != 0 || ::listen(state_->listener, 16) != 0) {
    ::close(state_->listener);
    ::close(state_->stop_fd);
    throw std::runtime_error("cannot listen on the pipe: " + std::string(std::strerror(errno)));
  }
  // The thread holds its own reference to the state.
  state_->thread = std::thread([s = state_] { s->serve(); });
}

notice_server::~notice_server() {
  const std::uint64_t one = 1;
  // Makes stop_fd readable, which ends serve at its next poll.
  [[maybe_unused]] const ssize_t w = ::write(state_->stop_fd, &one, sizeof one);
  // Joined before any descriptor is closed, so serve never polls a closed number.
  state_->thread.join();
  ::unlink(state_->socket_path.c_str());
  ::close(state_->listener);
  ::close(state_->stop_fd);
  std::lock_guard guard(state_->lock);
  for (const auto& p : state_->pending) ::close(p.fd);
  for (const auto& s : state_->subscribed) ::close(s.first);
}

bool notice_server::publish(const std::wstring& product, std::string_view notice) {
  // Empty notices and notices over max_notice_size (5120 bytes) are refused before anything is
  // sent.
  if (notice.empty() || notice.size() > max_notice_size) return false;
  state_->send(product, notice);
  return true;
}

void notice_server::publish_unchecked(const std::wstring& product, std::string_view notice) {
  state_->send(product, notice);
}

std::size_t notice_server::subscribers() const {
  std::lock_guard guard(state_->lock);
  return state_->subscribed.size();
}

bool notice_server::wait_for_subscribers(std::size_t n, std::chrono::milliseconds wait) const {
  std::unique_lock guard(state_->lock);
  // The predicate is checked again after each notification on changed, and once more when the wait
  // runs out.
  return state_->changed.wait_for(guard, wait, [&] { return state_->subscribed.size() >= n; });
}

}  // namespace platform::services
