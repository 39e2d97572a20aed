#include <fcntl.h>
#include <platform/screen/access.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace platform::screen::access {

std::string random_secret() {
  unsigned char bytes[32];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("no random source");
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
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
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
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

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  std::size_t i = 0;
  while (i < header.size()) {
    std::size_t end = header.find(';', i);
    if (end == std::string_view::npos) end = header.size();
    std::string_view part = header.substr(i, end - i);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    i = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  std::size_t i = 0;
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

std::optional<unsigned> tcp_peer_uid_in(std::string_view table, std::uint16_t peer_port, std::uint16_t local_port) {
  // The client's own line: its local address is the peer, its remote address is us.
  char want_local[16], want_remote[16];
  std::snprintf(want_local, sizeof want_local, ":%04X", peer_port);
  std::snprintf(want_remote, sizeof want_remote, ":%04X", local_port);
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, timer, retr, uid;
    if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid)) continue;
    auto ends_with = [](const std::string& s, const char* suffix) {
      std::string_view x(suffix);
      return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
    };
    // Loopback only: 0100007F in the v4 table, the v4-mapped form in the v6 one.
    auto loopback = [&](const std::string& a) {
      return a.rfind("0100007F:", 0) == 0 || a.rfind("0000000000000000FFFF00000100007F:", 0) == 0;
    };
    if (!loopback(local) || !loopback(remote)) continue;
    if (!ends_with(local, want_local) || !ends_with(remote, want_remote)) continue;
    try {
      return static_cast<unsigned>(std::stoul(uid));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<unsigned> tcp_peer_uid(std::uint16_t peer_port, std::uint16_t local_port) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    if (auto uid = tcp_peer_uid_in(text.str(), peer_port, local_port)) return uid;
  }
  return std::nullopt;
}

}  // namespace platform::screen::access
