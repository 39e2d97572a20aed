#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <platform/screen/access.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace platform::screen::access {

// The 32 bytes become 64 hex characters, two per byte.
std::string random_secret() {
  unsigned char bytes[32];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("no random source");
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    // A short read keeps looping; end of file or an error closes the descriptor and throws, so no
    // partial secret is ever returned.
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("no random source");
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High nibble first: a byte 0xa7 gives "a" then "7".
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // Unequal lengths or an empty a give false. Otherwise every byte pair is XORed into diff with no
  // early exit, so the loop runs the full length whatever the first difference.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || host == "localhost" + p;
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  std::string p = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
}

bool fetched_by_own_page(std::string_view sec_fetch_site) {
  // A request without the header gives an empty view and passes.
  return sec_fetch_site.empty() || sec_fetch_site == "same-origin";
}

// Only the part after the first '?' is searched, split on '&'. The first part whose name matches
// wins, and its value comes back without percent-decoding. For "/?a=1&token=xy" and "token" the
// result is "xy". Parts without '=' are skipped.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  std::size_t i = 0;
  // The <= lets the last part, which has no '&' after it, be checked; i then becomes size + 1 and
  // the loop ends.
  while (i <= query.size()) {
    std::size_t end = query.find('&', i);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(i, end - i);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    i = end + 1;
  }
  return std::nullopt;
}

std::optional<unsigned> tcp_peer_uid(std::uint16_t peer_port, std::uint16_t local_port) {
  auto p = tcp_peer(peer_port, local_port);
  return p ? std::optional<unsigned>(p->uid) : std::nullopt;
}

std::optional<peer_socket> tcp_peer(std::uint16_t peer_port, std::uint16_t local_port) {
  // The kernel's socket diagnostics answer for the one socket named (the peer's own end, 127.0.0.1:peer_port to
  // 127.0.0.1:local_port), whatever else the host has open.
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } q{};
  q.header.nlmsg_len = sizeof q;
  q.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  q.header.nlmsg_flags = NLM_F_REQUEST;
  q.header.nlmsg_seq = 1;
  q.request.sdiag_family = AF_INET;
  q.request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is matched, not only established connections.
  q.request.idiag_states = ~0u;
  // Source is the peer's port: the socket described is the peer's own end, so the uid returned is
  // that of its owner.
  q.request.id.idiag_sport = htons(peer_port);
  q.request.id.idiag_dport = htons(local_port);
  q.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  q.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  // With no cookie, the socket is named by its addresses and ports alone.
  q.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  q.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<peer_socket> owner;
  if (::sendto(fd, &q, sizeof q, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof q) {
    pollfd p{fd, POLLIN, 0};
    alignas(nlmsghdr) char buffer[8192];
    // Waits at most 2000 ms; on timeout or a poll error nothing is read and the result stays
    // empty.
    if (::poll(&p, 1, 2000) > 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      // A failed recv gives -1, and the got > 0 test keeps the loop from running on it.
      int left = static_cast<int>(got);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); got > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // an error (no such socket) or the end
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (m->idiag_family == AF_INET && ntohs(m->id.idiag_sport) == peer_port &&
            ntohs(m->id.idiag_dport) == local_port && m->id.idiag_src[0] == htonl(INADDR_LOOPBACK)) {
          owner = peer_socket{m->idiag_uid, m->idiag_inode};
          break;
        }
      }
    }
  }
  ::close(fd);
  return owner;
}

}  // namespace platform::screen::access

namespace platform::screen::access {

namespace {

// The socket inode a descriptor of /proc/PID/fd names ("socket:[INODE]"), or 0.
std::uint64_t socket_inode(int dir, const char* name) {
  char link[64];
  const ssize_t n = ::readlinkat(dir, name, link, sizeof link - 1);
  if (n <= 8) return 0;
  link[n] = '\0';
  unsigned long long inode = 0;
  return std::sscanf(link, "socket:[%llu]", &inode) == 1 ? inode : 0;
}

// Looks through one process's descriptors; true when it holds every socket still looked for.
bool look_in(int pid, std::set<std::uint64_t>& wanted, std::map<std::uint64_t, int>& found) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return false;
  }
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::uint64_t inode = socket_inode(dir, e->d_name);
    // An inode is erased once it is found, so it maps to the first process seen holding it.
    if (inode && wanted.erase(inode)) found.emplace(inode, pid);
    if (wanted.empty()) break;
  }
  ::closedir(d);
  return wanted.empty();
}

}  // namespace

std::map<std::uint64_t, int> socket_processes(std::set<std::uint64_t> inodes, std::vector<int>& likely,
                                              const std::function<bool()>& go_on) {
  std::map<std::uint64_t, int> found;
  // Inode 0 stands for a socket whose owner was not found, and is never searched for.
  inodes.erase(0);
  bool given_up = false;
  // go_on is asked before each process; one false answer sets given_up, which also skips the /proc
  // sweep.
  auto next_process = [&] {
    given_up = go_on && !go_on();
    return !given_up;
  };
  for (int pid : likely)
    if (inodes.empty() || !next_process() || look_in(pid, inodes, found)) break;
  if (!inodes.empty() && !given_up) {
    // The rest are looked for among the other processes of this user.
    if (DIR* d = ::opendir("/proc")) {
      const uid_t me = ::getuid();
      while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Skips names that are not whole positive numbers, and pids already looked through from
        // likely.
        if (pid <= 0 || *end || std::find(likely.begin(), likely.end(), pid) != likely.end()) continue;
        struct stat st {};
        // Only processes whose /proc entry belongs to the real uid are searched. A process that
        // ended meanwhile fails fstatat and is skipped.
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || st.st_uid != me) continue;
        if (!next_process() || look_in(static_cast<int>(pid), inodes, found)) break;
      }
      ::closedir(d);
    }
  }
  // Those that held one are looked through first next time, then those of before (a handful in all).
  std::vector<int> next;
  // Holders come first in inode order, then the older likely pids, added only while fewer than 16.
  // For example, found {5:100, 9:200} with likely [300, 100] gives [100, 200, 300].
  for (auto& [inode, pid] : found)
    if (std::find(next.begin(), next.end(), pid) == next.end()) next.push_back(pid);
  for (int pid : likely)
    if (next.size() < 16 && std::find(next.begin(), next.end(), pid) == next.end()) next.push_back(pid);
  likely = std::move(next);
  return found;
}

}  // namespace platform::screen::access
