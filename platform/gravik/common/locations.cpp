/*
 * Builds the per-machine run-folder paths of the service socket and its two lock files, maps
 * Windows paths to host paths, and opens connections and locks. connect_to_service keeps a socket
 * only after peer_is_trusted finds the peer running as this process's effective user. take_lock
 * hands back the descriptor that holds the lock, which lasts as long as that descriptor stays
 * open.
 */
#include "locations.h"

#include <fcntl.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace gravik::locations {

std::filesystem::path socket_path() { return platform::machine::global_run_folder() / "gravik.sock"; }
std::filesystem::path start_lock_path() { return platform::machine::global_run_folder() / "gravik-start.lock"; }
std::filesystem::path service_lock_path() { return platform::machine::global_run_folder() / "gravik-service.lock"; }

std::filesystem::path host(const std::wstring& windows_path) {
  const auto m = platform::paths::to_host(windows_path);
  // A nonzero error and an empty host path both count as failure, so a mapping that reports
  // success but yields nothing still throws.
  if (m.error != 0 || m.host.empty())
    throw std::runtime_error("cannot map the path of the machine: " + std::to_string(m.error));
  return m.host;
}

bool peer_is_trusted(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED reports the peer's credentials at connect time; if they cannot be read, the peer
  // is treated as untrusted.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

int connect_to_service() {
  const std::string path = socket_path().string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so a path filling sun_path exactly is
  // refused.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  // The descriptor is closed on any failure, so the caller only ever receives a connected socket
  // whose peer has been checked.
  if (r != 0 || !peer_is_trusted(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int take_lock(const std::filesystem::path& file, int timeout_ms) {
  // The file is created with mode 0600 if it is absent.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // A non-blocking try lets the loop watch the deadline. With timeout_ms 0 the deadline has
    // already passed after the first failed try, so only one try is made.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    // Any error other than contention or a signal ends the wait at once.
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Tries are 5 ms apart, so a 100 ms timeout allows about twenty of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
  return -1;
}

}  // namespace gravik::locations
