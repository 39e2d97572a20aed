#include <windows.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <platform/testing/test_machine.h>

namespace {

// Allocates through call chains of many shapes, so that the allocator keeps recording new ones.
__attribute__((noinline)) void allocate_at_depth(int depth, int shape) {
  if (depth > 0) {
    if (shape & 1)
      allocate_at_depth(depth - 1, shape >> 1);
    else
      allocate_at_depth(depth - 1, (shape >> 1) | (1 << 10));
    return;
  }
  auto kept = std::make_unique<std::vector<char>>(64 + shape % 512);
  asm volatile("" : : "r"(kept.get()) : "memory");
}

class fork_child : public platform::testing::machine_test {};

// A program of the machine that starts another by fork and exec (as the engine's service is started) gets a
// child that reaches its exec, whatever the parent's other threads were doing in the allocator at the fork: the
// layer's fork handlers allocate nothing in the child. The child here only ends, as a child does right after
// its exec failed.
TEST_F(fork_child, that_only_execs_never_waits_on_a_lock_of_the_parents_threads) {
  // The layer's per-process state and the file watcher are in use, so their fork handlers are in place.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 4; ++t) {
    busy.emplace_back([&, t] {
      for (int i = t; !stop; i += 4) allocate_at_depth(8 + i % 7, i);
    });
  }
  int stuck = 0;
  for (int i = 0; i < 300 && stuck == 0; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ++stuck;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(stuck, 0) << "a forked child never got past the fork";
}

}  // namespace
