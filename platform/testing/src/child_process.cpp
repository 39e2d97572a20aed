/*
 * Helpers for tests that deal with other processes: a child that runs a function after fork and
 * exits with its result, a one-byte pipe signal from child to parent, and checks on a process by
 * pid read from /proc. A child still unreaped when its object goes is killed and reaped.
 */
#include <platform/testing/child_process.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <stdexcept>

namespace platform::testing {

// Pid 0 is refused: kill on 0 would signal the whole process group.
bool ask_to_close(std::uint32_t process_id) {
  return process_id != 0 && ::kill(static_cast<pid_t>(process_id), SIGTERM) == 0;
}

bool process_runs(std::uint32_t process_id) {
  if (process_id == 0) return false;
  std::string text;
  try {
    // A process that ends while its entry is read makes the read fail (ESRCH), which may throw.
    std::ifstream stat("/proc/" + std::to_string(process_id) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return false;
  }
  const auto close = text.rfind(')');  // the command name may itself hold spaces and parentheses
  if (text.empty() || close == std::string::npos || close + 2 >= text.size()) return false;
  // Z (zombie) and X (dead) count as ended.
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

child_process::child_process(std::function<int(child_process& self)> body) {
  if (::pipe(to_parent_) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(to_parent_[0]);
    // 125 is the exit code when the body throws; _exit skips the parent's exit handlers in the
    // copy.
    int code = 125;
    try {
      code = body(*this);
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(to_parent_[1]);
  to_parent_[1] = -1;
}

child_process::~child_process() {
  if (pid_ > 0 && !reaped_) kill();
  if (to_parent_[0] >= 0) ::close(to_parent_[0]);
}

void child_process::signal() {
  const char c = 's';
  while (::write(to_parent_[1], &c, 1) < 0 && errno == EINTR) {
  }
}

// Each call consumes one byte, matching one signal(); a child that ends without signalling gives
// end of file, so false.
bool child_process::wait_signal(std::chrono::milliseconds timeout) {
  pollfd p{to_parent_[0], POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  char c;
  return ::read(to_parent_[0], &c, 1) == 1;
}

void child_process::kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  wait();
}

int child_process::wait() {
  if (!reaped_) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // A child killed by a signal reports 128 plus its number, 137 for SIGKILL.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

}  // namespace platform::testing
