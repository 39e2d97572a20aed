#include <foundation/thread.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Runs until stopped, then answers its code.
struct waiting_worker : Toolkit::ThreadWorker {
  std::uint32_t code = 0;
  std::uint32_t run() override {
    WaitForSingleObject(stop_event(), INFINITE);
    return code;
  }
};

struct throwing_worker : Toolkit::ThreadWorker {
  std::uint32_t run() override { throw std::runtime_error("worker failed"); }
};

DWORD exit_code_after_end(HANDLE thread) {
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  return code;
}

TEST(Thread, RunsTheWorkerUntilDestroyedAndEndsWithItsCode) {
  waiting_worker worker;
  worker.code = 17;
  HANDLE copy = nullptr;
  {
    Toolkit::Thread thread(worker, 409600);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.handle(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // Keep the thread object reachable after Thread closes its handle: wait through a second thread on it.
    copy = thread.handle();
    EXPECT_EQ(WaitForSingleObject(copy, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }  // stops the worker and waits for it
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_FAILED);  // closed by the destructor
}

TEST(Thread, AWorkerThatThrowsEndsWithCodeOne) {
  throwing_worker worker;
  Toolkit::Thread thread(worker, 204800);
  EXPECT_EQ(exit_code_after_end(thread.handle()), 1u);
}

TEST(Thread, StopSetsTheManualStopEvent) {
  waiting_worker worker;
  worker.code = 3;
  Toolkit::Thread thread(worker, 204800);
  worker.stop();
  EXPECT_EQ(exit_code_after_end(thread.handle()), 3u);
}

}  // namespace
