/*
 * Implements the transport pieces the header declares. writer and reader encode and decode
 * little-endian fields; frame() prefixes a body with its 4-byte length, and read_frame reads that
 * length, checks it against max_frame, then reads the body. Timed I/O loops over send or recv and,
 * on EAGAIN, polls until a shared deadline passes. The remaining functions derive the endpoint's
 * escaped file names and lock paths, take a flock with retries, check a peer's uid, and connect
 * with retries while the server's queue is full.
 */
#include "rpc_wire.h"

#include <fcntl.h>
#include <platform/deadline.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform::rpc::wire {

namespace {

int remaining_ms(clock::time_point deadline) { return platform::deadline::ms_left(deadline, 1000000); }

// Waits for the descriptor's event; false when the deadline ran out.
bool wait_for(int fd, short events, clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the next read or write reports the failure
  }
}

// Loops until exactly n bytes arrive, with one deadline for the whole read. End of stream or a
// hard error returns closed; bytes read before a timeout stay in out but the result is timed_out.
io read_exact(int fd, char* out, std::size_t n, clock::time_point deadline) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::recv(fd, out + done, n - done, 0);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0) return io::closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return io::closed;
    if (!wait_for(fd, POLLIN, deadline)) return io::timed_out;
  }
  return io::ok;
}

}  // namespace

void writer::text16(std::wstring_view text) {
  std::u16string units;
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    // Surrogate code points and values past 0x10FFFF become U+FFFD, so the output is well-formed
    // UTF-16. Example: U+1F600 minus 0x10000 is 0xF600, which gives the pair D83D, DE00.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  // The count is of UTF-16 units, not characters, so reader::text16 reads twice this many bytes.
  u32(static_cast<std::uint32_t>(units.size()));
  for (char16_t u : units) u16(u);
}

// The length counts only the body and is written by a fresh writer in the same little-endian form;
// a 5-byte body gets the prefix 05 00 00 00.
std::string writer::frame() const {
  writer w;
  w.u32(static_cast<std::uint32_t>(bytes_.size()));
  return w.bytes_ + bytes_;
}

// Failure is sticky: once any read runs short, rest_ is emptied and every later read yields zero
// or empty, so callers check failed() once at the end.
bool reader::need(std::size_t n) {
  if (failed_ || rest_.size() < n) {
    failed_ = true;
    rest_ = {};
    return false;
  }
  return true;
}

std::uint32_t reader::get(int n) {
  if (!need(static_cast<std::size_t>(n))) return 0;
  std::uint32_t v = 0;
  // Little-endian: the bytes 01 02 read as 0x0201.
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
  rest_.remove_prefix(static_cast<std::size_t>(n));
  return v;
}

void reader::raw(void* out, std::size_t n) {
  if (!need(n)) {
    std::memset(out, 0, n);
    return;
  }
  std::memcpy(out, rest_.data(), n);
  rest_.remove_prefix(n);
}

std::wstring reader::text16() {
  const std::uint32_t count = u32();
  // Checking the count against the bytes present before allocating means a count of 0xFFFFFFFF in
  // a short body fails instead of reserving that much.
  if (count > rest_.size() / 2) {
    failed_ = true;
    rest_ = {};
    return {};
  }
  std::u16string units(count, u'\0');
  for (auto& unit : units) unit = static_cast<char16_t>(u16());
  std::wstring text;
  text.reserve(count);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // A high surrogate followed by a low one is joined: D83D, DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. Any unpaired half becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00)));
    } else {
      text.push_back(u >= 0xD800 && u <= 0xDFFF ? L'\uFFFD' : static_cast<wchar_t>(u));
    }
  }
  return text;
}

std::string reader::bytes() {
  const std::uint32_t n = u32();
  if (!need(n)) return {};
  std::string s(rest_.substr(0, n));
  rest_.remove_prefix(n);
  return s;
}

io write_all(int fd, std::string_view bytes, clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE; that case, and a zero return,
    // end as closed.
    const ssize_t r = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (r > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return io::timed_out;
      continue;
    }
    return io::closed;
  }
  return io::ok;
}

io read_frame(int fd, std::string& body, clock::time_point deadline) {
  unsigned char length[4];
  const io head = read_exact(fd, reinterpret_cast<char*>(length), 4, deadline);
  if (head != io::ok) return head;
  const std::uint32_t n =
      length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<std::uint32_t>(length[3]) << 24);
  // An oversized length is rejected before body is allocated.
  if (n > max_frame) return io::closed;
  body.assign(n, '\0');
  return read_exact(fd, body.data(), n, deadline);
}

std::string endpoint_file_name(std::wstring_view endpoint) {
  constexpr std::wstring_view prefix = L"\\pipe\\";
  if (endpoint.size() <= prefix.size() || !platform::paths::names_equal(endpoint.substr(0, prefix.size()), prefix))
    return {};
  const std::string name = platform::paths::host_name(platform::paths::upper_name(endpoint.substr(prefix.size())));
  std::string out;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    // Every byte outside letters, digits, '_' and '-' becomes %XX in uppercase hex, so '.' (0x2E)
    // becomes "%2E".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {

// Empty when the run folder cannot be made safe: opening the lock then fails.
std::filesystem::path run_file(const std::string& name) {
  try {
    return platform::machine::global_run_folder() / name;
  } catch (const std::filesystem::filesystem_error&) {
    return {};
  }
}

}  // namespace

std::filesystem::path instance_lock_path(std::wstring_view endpoint) {
  return run_file("pipe-" + endpoint_file_name(endpoint) + ".lock");
}

std::filesystem::path start_lock_path(std::wstring_view endpoint) {
  return run_file("pipe-" + endpoint_file_name(endpoint) + ".start");
}

bool peer_is_trusted(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  // The root user is accepted as well as this process's effective user.
  return cred.uid == ::geteuid() || cred.uid == 0;
}

int take_lock(const std::filesystem::path& file, std::chrono::milliseconds wait) {
  // The lock belongs to the returned descriptor and lasts until the caller closes it. A busy lock
  // is retried every 5 ms until wait runs out; any other error gives up at once.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const auto deadline = clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
  return -1;
}

int connect_socket(const std::filesystem::path& path, clock::time_point deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.empty() || p.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int r;
  for (;;) {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r == 0 || errno == EINTR) {
      if (r == 0) break;
      continue;
    }
    // EAGAIN: the server's queue is full; try again until the deadline.
    if (errno != EAGAIN || clock::now() >= deadline) {
      // A full queue at the deadline is reported as ETIMEDOUT, the code the header lists.
      if (errno == EAGAIN) errno = ETIMEDOUT;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (r != 0) {
    // errno is saved around close so the caller sees the connect error.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace platform::rpc::wire
