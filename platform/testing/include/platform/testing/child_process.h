// A forked child for tests that need a second process (named objects shared across processes, a holder
// killed mid-hold). The child runs a function and ends with its result as the exit code; it can tell the
// parent it reached a point (signal), and the parent can wait for that, kill the child or wait for its end.
//
// Fork only copies the calling thread: the body must not rely on other threads of the test process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform::testing {

// Asks a program of the machine to end as a person closing its window would: the hosts take SIGTERM as that
// request. Answers false when no such process runs.
bool ask_to_close(std::uint32_t process_id);

// Whether the process runs (one that has ended and waits to be reaped no longer does).
bool process_runs(std::uint32_t process_id);

class child_process {
 public:
  // Forks and runs body in the child; the child ends with body's result (an escaping exception ends it
  // with 125).
  explicit child_process(std::function<int(child_process& self)> body);
  ~child_process();  // kills the child if it still runs, and reaps it
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // In the child: tells the parent one step was reached.
  void signal();
  // In the parent: waits for the child's next signal; false on time-out or when the child ended first.
  bool wait_signal(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // In the parent: SIGKILL, then reap.
  void kill();
  // In the parent: waits for the end; the exit code, or 128 + signal number when killed by one.
  int wait();

  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int to_parent_[2] = {-1, -1};
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace platform::testing
