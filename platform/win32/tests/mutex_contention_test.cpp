// A named mutex that several threads of one process contend for: every waiter gets it in the end.
#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class MutexContention : public platform::testing::machine_test {};

}  // namespace

// A release wakes the threads that asked; when a thread that never asked takes the mutex first, the others
// must be woken by its release in turn (they once slept for ever, waits without a time-out never returned).
TEST_F(MutexContention, EveryThreadWaitingWithoutTimeOutGetsTheMutex) {
  constexpr int kThreads = 6, kRounds = 300;
  std::mutex lock;
  std::condition_variable finished;
  int done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // A handle per round, as the configuration files open theirs for each access.
        HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\contended");
        ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
        ReleaseMutex(m);
        CloseHandle(m);
      }
      std::lock_guard guard(lock);
      ++done;
      finished.notify_all();
    });
  {
    std::unique_lock guard(lock);
    // A failure bound only: a lost wake-up leaves a thread waiting for ever.
    if (!finished.wait_for(guard, std::chrono::seconds(90), [&] { return done == kThreads; })) {
      ADD_FAILURE() << "a waiting thread never got the mutex";
      std::_Exit(1);
    }
  }
  for (auto& t : threads) t.join();
}
