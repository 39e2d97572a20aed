/*
 * Checks the named cross-process mutex, the scope guard and the in-process recursive mutex. Name
 * mapping is checked under a faked Windows major version. The named mutex tests run on the test
 * machine, and one uses a child process to hold a mutex from another process. The recorder
 * lockable lets the scope tests count calls without any real lock.
 */
#include <foundation/locks.h>

#include <foundation/exception.h>

#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <platform/version.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::testing::child_process;

TEST(RealMutexName, FollowsTheWindowsVersion) {
  struct row {
    DWORD major;
    const char* name;
    const char* object;
  };
  const row rows[] = {
      {6, "log-Tray", "Global\\log-Tray"},
      {5, "log-Tray", "Global\\log-Tray"},
      {6, "Local\\x", "Local\\x"},
      {6, "Global\\C:*ProgramData*x", "Global\\C:*ProgramData*x"},
      {4, "Local\\x", "x"},
      {4, "a\\b\\c", "c"},
      {4, "log-Tray", "log-Tray"},
  };
  for (const auto& r : rows) {
    platform::set_windows_version(r.major, 0, 1000);
    EXPECT_EQ(replay::real_mutex::object_name(r.name), r.object) << r.major << " " << r.name;
  }
  // Restores the real version so later tests are not mapped under the faked one.
  platform::reset_windows_version();
}

class RealMutex : public platform::testing::machine_test {};

TEST_F(RealMutex, IsTheNamedMutexAndRecursivePerThreadAcrossObjects) {
  replay::real_mutex a("config-lock");
  replay::real_mutex b("config-lock");
  // The name went to the machine-wide namespace.
  HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\config-lock");
  ASSERT_NE(opened, nullptr);
  ASSERT_TRUE(a.acquire());
  // Both objects name one mutex, so the second acquire on the same thread succeeds recursively
  // instead of deadlocking.
  ASSERT_TRUE(b.acquire());
  // A different thread polling with zero timeout sees the mutex held.
  EXPECT_EQ(std::async(std::launch::async, [&] { return WaitForSingleObject(opened, 0); }).get(),
            static_cast<DWORD>(WAIT_TIMEOUT));
  a.release();
  b.release();
  std::thread([&] {
    EXPECT_TRUE(a.acquire());
    a.release();
  }).join();
  CloseHandle(opened);
}

TEST_F(RealMutex, FailuresThrowWithTheErrorCode) {
  replay::real_mutex m("not-owned");
  try {
    m.release();
    FAIL() << "release by a thread that does not own it";
  } catch (const replay::exception& e) {
    // 0x120 is ERROR_NOT_OWNER from ReleaseMutex.
    EXPECT_STREQ(e.what(), "[ReleaseMutex returned 0x00000120]");
  }
  try {
    replay::real_mutex bad("Global\\");  // no name after the prefix: neither created nor opened
    FAIL() << "unusable name";
  } catch (const replay::exception& e) {
    EXPECT_STREQ(e.what(), "[OpenMutex returned 0x0000007b]");
  }
}

TEST_F(RealMutex, AnOwnerKilledMidHoldCountsAsAcquiredByTheWaiter) {
  child_process holder([](child_process& self) {
    replay::real_mutex m("log-Tray");
    m.acquire();
    self.signal();
    // Never returns, so only kill ends the holder while it still owns the mutex.
    Sleep(INFINITE);
    return 0;
  });
  ASSERT_TRUE(holder.wait_signal());
  replay::real_mutex m("log-Tray");
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    acquired = m.acquire();
    m.release();
  });
  holder.kill();
  waiter.join();
  // The killed holder leaves the mutex abandoned, and acquire reports that as success for the
  // waiter.
  EXPECT_TRUE(acquired);
}

// A lockable that records what is done to it.
struct recorder : replay::scope_semantics {
  int acquired = 0, released = 0;
  bool acquire() override {
    ++acquired;
    return true;
  }
  void release() override { ++released; }
};

TEST(Scope, HoldsForItsLifetimeAndReleasesOnce) {
  recorder r;
  {
    replay::scope s(&r);
    EXPECT_EQ(r.acquired, 1);
  }
  EXPECT_EQ(r.released, 1);

  {
    replay::scope s(&r);
    s.release();  // early
    EXPECT_EQ(r.released, 2);
    // After an early release the scope no longer refers to the lockable, so acquire does not reach
    // it.
    s.acquire();  // forgotten: nothing to acquire
    EXPECT_EQ(r.acquired, 2);
  }
  EXPECT_EQ(r.released, 2);  // not again at destruction

  {
    replay::scope over_null(nullptr);
    EXPECT_TRUE(over_null.acquire());
    over_null.release();
  }
}

TEST(Mutex, IsRecursiveAndSerialisesThreads) {
  replay::mutex m;
  m.acquire();
  m.acquire();
  m.release();
  m.release();
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        replay::scope guard(&m);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads each make 10000 guarded increments; any lost update would leave less than 40000.
  EXPECT_EQ(counter, 40000);
}

}  // namespace
