// The mail worker: order, apartment, failures, stopping, and posting only to registered windows.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mailaddin/addin/background_worker_win_msg.h"
#include "mailaddin/addin/tests/worker_log.h"
#include "platform/testing/test_machine.h"

namespace {

struct journal {
  std::mutex lock;
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;
  std::vector<HRESULT> apartments;
};

class recording_task : public background_worker_win_msg::task {
 public:
  recording_task(journal& j, std::string name, bool fail = false) : journal_(j), name_(std::move(name)), fail_(fail) {}
  std::string name() const override { return name_; }
  void run(replay::log::dispatcher&, background_worker_win_msg&) override {
    // With a multithreaded request, CoInitializeEx returns RPC_E_CHANGED_MODE on a thread that is
    // already in a single-threaded apartment, so the result shows which apartment the worker
    // thread is in.
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the thread's own apartment answers
    // Only a successful initialization is balanced, so the probe leaves the thread's COM state as
    // it found it.
    if (SUCCEEDED(apartment)) CoUninitialize();
    {
      std::lock_guard guard(journal_.lock);
      journal_.ran.push_back(name_);
      journal_.threads.push_back(std::this_thread::get_id());
      journal_.apartments.push_back(apartment);
    }
    // The name is recorded before the throw, so the journal shows the failing task ran and the
    // tasks after it show the worker carried on.
    if (fail_) throw std::runtime_error("broken attachment");
  }

 private:
  journal& journal_;
  std::string name_;
  bool fail_;
};

// Sets an event when run, then waits for the stop event (a long scan giving up when asked).
class waiting_task : public background_worker_win_msg::task {
 public:
  explicit waiting_task(HANDLE started) : started_(started) {}
  std::string name() const override { return "waiting"; }
  void run(replay::log::dispatcher&, background_worker_win_msg& owner) override {
    SetEvent(started_);
    // This blocks the worker thread until stopping signals the event, so every task queued behind
    // this one stays waiting.
    WaitForSingleObject(owner.stop_event(), INFINITE);
  }

 private:
  HANDLE started_;
};

class background_worker_test : public platform::testing::machine_test {};

}  // namespace

TEST_F(background_worker_test, runs_tasks_in_order_on_one_apartment_thread_and_survives_a_failing_task) {
  process_log_capture log;
  journal j;
  {
    background_worker_win_msg worker;
    worker.queue(new recording_task(j, "first"));
    worker.queue(new recording_task(j, "second", true));
    worker.queue(new recording_task(j, "third"));
    // A manual-reset event that starts unsignaled and stays set once the waiting task sets it.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // This task is queued last, so once it sets `done` the three recording tasks before it have
    // all finished.
    worker.queue(new waiting_task(done));
    ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    CloseHandle(done);
  }  // the waiting task ends because stopping sets the stop event
  ASSERT_EQ(j.ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_NE(j.threads[0], std::this_thread::get_id());
  // Entries 0 and 2 come before and after the throwing task, so equal ids show that the failure
  // did not replace the thread.
  EXPECT_EQ(j.threads[0], j.threads[2]);
  EXPECT_EQ(j.apartments[0], RPC_E_CHANGED_MODE) << "the worker thread is in a single-threaded apartment";
  EXPECT_TRUE(log.has(3, "processing failed")) << testing::PrintToString(log.lines());
  EXPECT_TRUE(log.has(3, "broken attachment"));
  EXPECT_TRUE(log.has(0, "[background] [worker00] started"));
  EXPECT_TRUE(log.has(0, "[background] [worker00] stopped"));
}

TEST_F(background_worker_test, tasks_waiting_or_queued_after_stopping_never_run) {
  journal j;
  background_worker_win_msg worker;
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  worker.queue(new waiting_task(started));
  // This task sits behind the blocked task, so it is still queued when stop is called.
  worker.queue(new recording_task(j, "behind the running one"));
  ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
  // Stopping signals the stop event, which lets the waiting task return, yet `ran` stays empty
  // because neither queued task is started.
  worker.stop();
  worker.queue(new recording_task(j, "after stop"));
  EXPECT_TRUE(worker.stopping());
  EXPECT_TRUE(j.ran.empty());
  CloseHandle(started);
}  // the leftover tasks are released with the queue (no leak under ASan)

TEST_F(background_worker_test, posts_only_to_registered_live_windows) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"worker_test_window";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  background_worker_win_msg worker;

  // Posting is refused for a window that was never registered, even though the window exists.
  EXPECT_FALSE(worker.post(window, WM_USER + 1, 1, 2)) << "not registered";
  worker.register_window(window);
  // From the worker's thread, as the scans post their results.
  std::atomic<int> answer{-1};
  // The post comes from another thread, but the message lands in the queue of the test thread that
  // created the window, which is why PeekMessageW here finds it.
  std::thread([&] { answer = worker.post(window, WM_USER + 1, 7, 9) ? 1 : 0; }).join();
  EXPECT_EQ(answer, 1);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, 9);

  worker.unregister_window(window);
  EXPECT_FALSE(worker.post(window, WM_USER + 1, 1, 2)) << "unregistered a moment before";
  // The window is registered again before it is destroyed, so the last check tests only that the
  // window is no longer alive.
  worker.register_window(window);
  DestroyWindow(window);
  EXPECT_FALSE(worker.post(window, WM_USER + 1, 1, 2)) << "a failed post is reported, so the caller frees";
}
