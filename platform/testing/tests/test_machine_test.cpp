/*
 * Checks that leaving a scoped_machine's scope ends every program started while it existed, and
 * spares one started with another MACHINE_ROOT. Shell children write their pids to files in a
 * per-process temporary folder; they are then reaped with waitpid to learn which signal ended
 * them. A program detached into its own session cannot be reaped, so its end is polled with
 * process_runs.
 */
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// argv needs mutable char pointers, so the literals are copied into local strings that outlive the
// spawn.
pid_t spawn_shell(const std::string& script, char** environment = environ) {
  std::string sh = "/bin/sh", dash_c = "-c", body = script;
  char* argv[] = {sh.data(), dash_c.data(), body.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environment), 0);
  return pid;
}

int signal_of(pid_t child) {
  int status = 0;
  // -1 when the process cannot be reaped, such as one that is not our child; 0 for a normal exit
  // whatever its code.
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Up to 500 tries 10 ms apart (about 5 s) until a positive pid is readable; 0 if none appears.
pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST(scoped_machine, ends_the_programs_started_on_it_and_no_others) {
  const auto folder = std::filesystem::temp_directory_path() / ("machine-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  pid_t child = 0, stubborn = 0, detached = 0, elsewhere = 0;
  {
    platform::testing::scoped_machine machine;
    child = spawn_shell("exec sleep 60");
    // Ignores the request to end: it is ended after the wait.
    stubborn = spawn_shell("trap '' TERM; echo $$ > '" + (folder / "stubborn").string() + "'; exec sleep 60");
    // Waiting for the file ensures the trap is set before the machine ends, or SIGTERM would end
    // the shell first.
    ASSERT_EQ(read_pid(folder / "stubborn"), stubborn);
    // Left running by a program that has ended, in a session of its own: no longer our child.
    const pid_t starter = spawn_shell("setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! > '" +
                                      (folder / "detached").string() + "'");
    EXPECT_EQ(signal_of(starter), 0);
    detached = read_pid(folder / "detached");
    ASSERT_GT(detached, 0);
    // Started on another machine.
    std::vector<std::string> other_environment{"MACHINE_ROOT=" + (folder / "other").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> other{other_environment[0].data(), other_environment[1].data(), nullptr};
    elsewhere = spawn_shell("exec sleep 60", other.data());
  }
  EXPECT_EQ(signal_of(child), SIGTERM);
  EXPECT_EQ(signal_of(stubborn), SIGKILL);
  bool detached_gone = false;
  // Up to 200 checks 10 ms apart, about 2 s.
  for (int i = 0; i < 200 && !detached_gone; ++i) {
    detached_gone = !platform::testing::process_runs(static_cast<std::uint32_t>(detached));
    if (!detached_gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(detached_gone);
  EXPECT_TRUE(platform::testing::process_runs(static_cast<std::uint32_t>(elsewhere)));
  ::kill(elsewhere, SIGKILL);
  EXPECT_EQ(signal_of(elsewhere), SIGKILL);
  std::filesystem::remove_all(folder);
}

}  // namespace
