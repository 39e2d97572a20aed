// Starting the service the way Windows would: the first client that finds none starts it, once, under the
// machine's start lock. The service is the program beside this library, started detached (its own session,
// not a child of the client) with a pipe on which it reports that it listens. A service that another client
// is starting, or that is on its way out, is waited for (retried) up to the caller's deadline.
#include <dlfcn.h>
#include <fcntl.h>
#include <platform/deadline.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../common/locations.h"
#include "connection.h"

namespace gravik {

namespace {

using clock = std::chrono::steady_clock;

enum class start_result { ready, busy, failed };

int ms_until(clock::time_point deadline) { return platform::deadline::ms_left(deadline, 1 << 30); }

std::filesystem::path service_program() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&connect_or_start_service), &info) || !info.dli_fname) return {};
  const auto folder = std::filesystem::path(info.dli_fname).parent_path();
  for (const char* name : {locations::service_name, "gravik_service"}) {
    const auto p = folder / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// Starts the service and waits (until the deadline) for its answer on the ready pipe: 'R' it listens, 'B'
// another one holds the machine's service (starting, or on its way out).
start_result start_service(clock::time_point deadline) {
  const std::filesystem::path program = service_program();
  if (program.empty()) return start_result::failed;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return start_result::failed;

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls are made.
  const std::string program_s = program.string();
  const std::string ready_arg = "--ready-fd=3";
  char* const argv[] = {const_cast<char*>(program_s.c_str()), const_cast<char*>(ready_arg.c_str()), nullptr};
  const char* err = std::getenv("GRAVIK_SERVICE_STDERR");
  const bool keep_stderr = err && std::string(err) == "inherit";

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return start_result::failed;
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      if (!keep_stderr) ::dup2(null_fd, 2);
    }
    if (::dup2(ready[1], 3) < 0) ::_exit(1);  // dup2 clears close-on-exec
    ::close_range(4, ~0u, 0);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(ready[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pollfd p{ready[0], POLLIN, 0};
  char answer = 0;
  int r;
  do {
    r = ::poll(&p, 1, ms_until(deadline));
  } while (r < 0 && errno == EINTR);
  const bool got = r == 1 && ::read(ready[0], &answer, 1) == 1;
  ::close(ready[0]);
  if (got && answer == 'R') return start_result::ready;
  if (got && answer == 'B') return start_result::busy;
  return start_result::failed;
}

}  // namespace

int connect_or_start_service(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int fd = locations::connect_to_service();
    if (fd >= 0) return fd;
    const int lock = locations::take_lock(locations::start_lock_path(), ms_until(deadline));
    if (lock < 0) return -1;
    fd = locations::connect_to_service();
    start_result started = start_result::ready;
    if (fd < 0) {
      started = start_service(deadline);
      if (started == start_result::ready) fd = locations::connect_to_service();
    }
    ::close(lock);
    if (fd >= 0) return fd;
    // A service that cannot start is not waited for; one that is starting (or ending) is, up to the bound.
    if (started == start_result::failed || clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(
        std::min(std::chrono::milliseconds(20), std::chrono::milliseconds(std::max(1, ms_until(deadline)))));
  }
}

}  // namespace gravik
