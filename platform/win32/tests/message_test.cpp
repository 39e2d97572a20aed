/*
 * Tests the Win32 message queue layer: posting, peeking with filters, sends between threads, send
 * time-outs, waits that combine kernel objects with the queue, key translation, registered message
 * numbers and timers. Each test runs on a recorder_test fixture whose window logs every message it
 * handles in rec(), and a test installs rec().handler to answer chosen messages itself. Messages
 * empties that log after setup, so a test sees only what it caused. Timers also switches the
 * platform clock to a manual one, so timers fall due only when a test calls advance(). Tests that
 * start threads hand window handles over through promises and join every thread before they end.
 */
#include <windows.h>

#include <platform/clock.h>
#include <platform/message_pump.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <thread>

#include "kernel_object.h"
#include "window_recorder.h"

namespace {

using namespace test_windows;
using namespace std::chrono_literals;

class Messages : public recorder_test {
 protected:
  Messages() : recorder_test(true) {}
  void SetUp() override {
    // The base SetUp has to run first, since the log it fills is what the next line empties.
    recorder_test::SetUp();
    rec().clear();  // the window's creation messages
  }
  void TearDown() override {
    // A Timers test switches the clock to manual, so the real clock is put back here; otherwise
    // the next test would inherit a manual clock.
    platform::clock::use_real();
    recorder_test::TearDown();
  }
  // The WM_USER+n messages the window has handled, in order.
  std::vector<WPARAM> user_messages() {
    std::vector<WPARAM> out;
    // Only a message equal to WM_USER counts, so WM_USER+1 and WM_USER+2 sends made by other tests
    // stay out; posting wParams 0 to 5 gives {0, 1, 2, 3, 4, 5}.
    for (auto& r : rec().log)
      if (r.msg == WM_USER) out.push_back(r.wp);
    return out;
  }
};

TEST_F(Messages, PostedMessagesKeepTheirOrderAndQuitComesAfterThem) {
  for (WPARAM i = 0; i < 5; ++i) ASSERT_TRUE(PostMessageW(hwnd, WM_USER, i, 0));
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 5, 0));  // posted after the quit, still before WM_QUIT
  MSG m;
  BOOL r;
  while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) DispatchMessageW(&m);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 7u);
  // The WM_USER posted after PostQuitMessage still arrives, which shows WM_QUIT comes only once
  // the posted messages are gone.
  EXPECT_EQ(user_messages(), (std::vector<WPARAM>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // WM_QUIT comes once
}

TEST_F(Messages, PeekFiltersAndLeavesMessagesWithNoRemove) {
  PostMessageW(hwnd, WM_USER, 1, 0);
  PostMessageW(hwnd, WM_APP, 2, 0);
  PostMessageW(nullptr, WM_APP, 3, 0);  // a thread message
  MSG m;
  // The WM_APP..WM_APP range passes over WM_USER 1, and the window's WM_APP 2 was posted before
  // the thread message, so 2 is found; PM_NOREMOVE leaves it queued.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);
  // A handle of -1 selects only messages with no window, so the thread message with wParam 3 comes
  // out even though two window messages are ahead of it.
  ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_EQ(m.hwnd, nullptr);
  // Filtering on hwnd returns WM_USER 1, the oldest message for the window that is still queued.
  ASSERT_TRUE(PeekMessageW(&m, hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  // Only WM_APP 2 is left, so exactly one message is dispatched.
  EXPECT_EQ(platform::testing::pump_until_idle(), 1u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  // For a handle that no window has, GetMessageW returns -1 instead of blocking.
  EXPECT_EQ(GetMessageW(&m, reinterpret_cast<HWND>(0x7777), 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Messages, PostToADestroyedWindowFailsAndReturnsOwnership) {
  ASSERT_TRUE(DestroyWindow(hwnd));
  auto* payload = new int(5);
  SetLastError(0);
  // The pointer travels in lParam; a failed post queues nothing, so nobody else will free it.
  if (!PostMessageW(hwnd, WM_USER, 0, reinterpret_cast<LPARAM>(payload))) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    delete payload;  // the caller still owns it
  } else {
    ADD_FAILURE() << "posted to a destroyed window";
  }
  // The test expects no thread to have this id, so the post fails with ERROR_INVALID_THREAD_ID.
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(Messages, PostFromAnotherThreadIsOneFifoPerTarget) {
  std::thread poster([&] {
    for (WPARAM i = 0; i < 200; ++i) PostMessageW(hwnd, WM_USER, i, 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  });
  MSG m;
  while (IsWindow(hwnd) && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  poster.join();
  const auto got = user_messages();
  ASSERT_EQ(got.size(), 200u);
  for (WPARAM i = 0; i < 200; ++i) EXPECT_EQ(got[i], i);
}

TEST_F(Messages, FilteredGetMessageWakesForAMatchBehindOthers) {
  PostMessageW(hwnd, WM_USER, 1, 0);  // waits unmatched while GetMessageW looks for WM_APP only
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);  // not synchronisation: the result is the same whenever this runs
    PostMessageW(hwnd, WM_USER, 2, 0);
    PostMessageW(hwnd, WM_APP, 3, 0);
  });
  MSG m;
  // The WM_APP filter has to wake the wait when WM_APP 3 arrives, even though WM_USER 1 and 2 sit
  // unmatched ahead of it.
  ASSERT_EQ(GetMessageW(&m, nullptr, WM_APP, WM_APP), TRUE);
  EXPECT_EQ(m.wParam, 3u);
  poster.join();
  // The messages passed over stay queued and still come out in posting order.
  platform::testing::pump_until_idle();
  EXPECT_EQ(user_messages(), (std::vector<WPARAM>{1, 2}));
}

TEST_F(Messages, SendToAnotherThreadBlocksUntilHandledThere) {
  std::promise<HWND> made;
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    // The window is created on the owner thread, so that thread's loop below is the one that
    // handles messages sent to it.
    HWND h = make_window(L"worker");
    made.set_value(h);
    MSG m;
    while (!stop) {
      // The 50 ms time-out makes the loop check stop even when no input comes.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    DestroyWindow(h);
  });
  HWND h = made.get_future().get();
  DWORD handled_on = 0;
  rec().handler = [&](HWND w, UINT msg, WPARAM wp, LPARAM, LRESULT* r) {
    if (w != h || msg != WM_USER) return false;
    handled_on = GetWindowThreadProcessId(h, nullptr);
    *r = static_cast<LRESULT>(wp * 2);
    return true;
  };
  EXPECT_EQ(SendMessageW(h, WM_USER, 21, 0), 42);
  EXPECT_EQ(handled_on, GetWindowThreadProcessId(h, nullptr));
  stop = true;
  owner.join();
  // By now the owner thread has destroyed the window and ended, so the send returns 0.
  EXPECT_EQ(SendMessageW(h, WM_USER, 1, 0), 0);  // gone with its thread
}

TEST_F(Messages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  std::promise<HWND> made;
  std::promise<void> done;
  std::thread other([&] {
    HWND mine = make_window(L"other");
    made.set_value(mine);
    // Sends to the main thread's window, whose handler sends back to this thread's window.
    const LRESULT r = SendMessageW(hwnd, WM_USER + 1, 0, reinterpret_cast<LPARAM>(mine));
    EXPECT_EQ(r, 11);
    DestroyWindow(mine);
    done.set_value();
  });
  HWND theirs = made.get_future().get();
  rec().handler = [&](HWND w, UINT msg, WPARAM, LPARAM lp, LRESULT* r) {
    if (w == hwnd && msg == WM_USER + 1) {
      *r = SendMessageW(reinterpret_cast<HWND>(lp), WM_USER + 2, 0, 0) + 1;
      return true;
    }
    if (w == theirs && msg == WM_USER + 2) {
      *r = 10;
      return true;
    }
    return false;
  };
  auto finished = done.get_future();
  // The main thread keeps waiting and pumping until the other thread reports that it is done, so
  // the cross send gets handled here.
  while (finished.wait_for(0ms) != std::future_status::ready) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    platform::testing::pump_until_idle();
  }
  other.join();
}

TEST_F(Messages, SendTimeoutWithdrawsAMessageNobodyTook) {
  std::promise<HWND> made;
  std::promise<void> release;
  std::thread idle([&] {
    made.set_value(make_window());
    release.get_future().wait();  // never pumps
  });
  HWND h = made.get_future().get();
  // The value starts at 5, so the check below shows that the time-out writes 0 into it.
  DWORD_PTR result = 5;
  // The idle thread never pumps, so the 50 ms pass and the send fails.
  EXPECT_FALSE(SendMessageTimeoutW(h, WM_USER, 0, 0, SMTO_NORMAL, 50, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 0u);
  release.set_value();
  idle.join();
  EXPECT_TRUE(rec().of(WM_USER).empty());
}

// A waitable stand-in for an event: readable and acquirable once written.
class fd_object : public platform::win32::kernel_object {
 public:
  // With EFD_NONBLOCK, a read while the counter is zero fails at once instead of blocking, and
  // try_acquire reports that failure as not_signalled.
  fd_object() : fd_(::eventfd(0, EFD_NONBLOCK)) {}
  ~fd_object() override { ::close(fd_); }
  bool waitable() const override { return true; }
  int wait_fd() const override { return fd_; }
  platform::win32::acquire_result try_acquire() override {
    std::uint64_t v;
    // Without EFD_SEMAPHORE a read returns the whole count and resets it to zero, so two set()
    // calls before an acquire still give only one acquire.
    return ::read(fd_, &v, sizeof v) == sizeof v ? platform::win32::acquire_result::acquired
                                                 : platform::win32::acquire_result::not_signalled;
  }
  void set() {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

TEST_F(Messages, MsgWaitCombinesObjectsWithTheQueue) {
  auto object = std::make_shared<fd_object>();
  HANDLE handle = platform::win32::register_handle(object);
  // Neither the object nor the queue has anything, so a zero time-out gives WAIT_TIMEOUT.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  // The other thread is joined before the wait, so the message is already queued, and the queue
  // reports at index nCount, here WAIT_OBJECT_0 + 1.
  std::thread([&] { PostMessageW(hwnd, WM_USER, 0, 0); }).join();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, FALSE, 5000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  // QS_TIMER leaves posted messages out, so the queued WM_USER does not end this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, FALSE, 0, QS_TIMER), static_cast<DWORD>(WAIT_TIMEOUT));
  // Emptying the queue lets the next wait report the object alone.
  platform::testing::pump_until_idle();
  std::thread([&] { object->set(); }).join();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, FALSE, 5000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, TRUE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_FAILED));
  CloseHandle(handle);
}

// Rounds of one poster against a waiter that empties its queue and goes back to sleep in GetMessageW, WaitMessage
// or MsgWaitForMultipleObjects: every post, thread message and send races the waiter on its way to sleep. A
// wake-up lost there shows as a round that outlasts its bound (the poster then wakes every queue, and both stop).
// Last, both kinds of sleep must block in the kernel rather than spin while nothing comes.
TEST_F(Messages, NoWakeUpIsLostBetweenAPosterAndAWaiter) {
  constexpr int rounds = 4000;
  const DWORD me = GetWindowThreadProcessId(hwnd, nullptr);
  // The poster acts in round r only after the waiter has stored r, so every post or send lands
  // while the waiter is on its way to sleep.
  std::atomic<int> ready{-1};  // the round the waiter waits for; rounds when it is done
  std::atomic<bool> lost{false};
  // Rounds 0 and 3 sleep with no time-out, so here the poster bounds them at 2 s. Past that it
  // sets lost and advances the clock, which wakes the stuck waiter so that both loops end.
  const auto round_ended = [&](int r) {  // by the poster, for rounds the waiter cannot bound itself
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (ready.load() <= r && !lost) {
      if (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        continue;
      }
      lost = true;
      platform::clock::advance(0ms);  // wakes every queue
    }
  };
  std::thread poster([&] {
    for (int r = 0; r < rounds; ++r) {
      while (ready.load() < r && !lost) std::this_thread::yield();
      if (lost) return;
      const auto wp = static_cast<WPARAM>(r);
      // Each case matches the waiter's own case: posts against GetMessageW and WaitMessage, a
      // thread message against QS_ALLINPUT, and a send against QS_SENDMESSAGE. A send blocks the
      // poster until it is handled, and round 1 is bounded by the waiter's own time-out.
      switch (r % 4) {
        case 0:
        case 3:
          PostMessageW(hwnd, WM_USER, wp, 0);
          round_ended(r);
          break;
        case 1:
          PostThreadMessageW(me, WM_APP, wp, 0);
          break;
        case 2:
          SendMessageW(hwnd, WM_USER + 1, wp, 0);
          break;
      }
    }
    // The two last posts come only after the waiter has stored rounds and then rounds + 1, each
    // just before a sleep whose CPU time is measured.
    for (int last = 0; last < 2; ++last) {
      while (ready.load() < rounds + last) std::this_thread::yield();
      std::this_thread::sleep_for(150ms);  // not synchronisation: whenever this post comes, it must wake the waiter
      PostMessageW(hwnd, WM_USER, static_cast<WPARAM>(rounds + last), 0);
    }
  });
  MSG m;
  for (int r = 0; r < rounds && !lost; ++r) {
    ready.store(r);
    const auto start = std::chrono::steady_clock::now();
    switch (r % 4) {
      case 0:
        ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        DispatchMessageW(&m);
        break;
      case 1:
      case 2:  // a lost wake-up sleeps out the timeout, after which the wait finds the message all the same
        // Anything but WAIT_OBJECT_0, or a wait that took the full 2 s, counts as a lost wake-up.
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 2000, r % 4 == 1 ? QS_ALLINPUT : QS_SENDMESSAGE) !=
                WAIT_OBJECT_0 ||
            std::chrono::steady_clock::now() - start >= 2s)
          lost = true;
        break;
      case 3:
        WaitMessage();
        break;
    }
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  // The poster returns as soon as it sees lost, so this join cannot hang.
  if (lost) {
    poster.join();
    FAIL() << "a wake-up was lost";
  }
  const auto cpu_ms = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // This is the calling thread's CPU time in milliseconds; 1 s and 250000000 ns give 1250.
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
  };
  // The post comes about 150 ms later, so a wait that blocks uses well under 50 ms of CPU, while
  // one that spins would use most of that time.
  ready.store(rounds);
  auto before = cpu_ms();
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.wParam, static_cast<WPARAM>(rounds));
  EXPECT_LT(cpu_ms() - before, 50) << "GetMessageW spun while it waited";
  ready.store(rounds + 1);
  before = cpu_ms();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_LT(cpu_ms() - before, 50) << "MsgWaitForMultipleObjects spun while it waited";
  poster.join();
}

TEST_F(Messages, TranslateMakesCharactersAndDispatchIgnoresDeadWindows) {
  PostMessageW(hwnd, WM_KEYDOWN, 'Q', 0);
  PostMessageW(hwnd, WM_USER, 0, 0);
  platform::testing::pump_until_idle();
  // The WM_CHAR made from the key-down is handled before the WM_USER that was already queued
  // behind it.
  EXPECT_EQ(rec().messages(hwnd), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_USER}));
  // The character comes out as lowercase 'q' from the key code 'Q'.
  EXPECT_EQ(rec().of(WM_CHAR)[0].wp, static_cast<WPARAM>(L'q'));
  PostMessageW(hwnd, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
  rec().clear();
  // The message was removed before its window was destroyed; dispatching it afterwards returns 0
  // and reaches no handler.
  EXPECT_EQ(DispatchMessageW(&m), 0);
  EXPECT_TRUE(rec().log.empty());
}

TEST_F(Messages, RegisteredMessagesAgreeAcrossProcessesOfTheSession) {
  const UINT a = RegisterWindowMessageW(L"TRAY_ACTION_MSG");
  const UINT b = RegisterWindowMessageW(L"BW_MSG");
  // Registered numbers lie in 0xC000..0xFFFF.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  // Names are compared without regard to case.
  EXPECT_EQ(RegisterWindowMessageW(L"tray_action_msg"), a);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  platform::testing::child_process child([&](platform::testing::child_process&) {
    const UINT c = RegisterWindowMessageW(L"SWITCH_TO_PAGE");  // new in the child
    // The child reports its number as an offset from 0xC000 in its exit code, and 200 marks a
    // failed check.
    return RegisterWindowMessageW(L"BW_MSG") == b && c != a && c != b ? static_cast<int>(c - 0xC000) : 200;
  });
  const int c = child.wait();
  ASSERT_LT(c, 200);
  // The parent finds the child's new name under other casing at the same number, so the table is
  // shared across processes.
  EXPECT_EQ(RegisterWindowMessageW(L"Switch_To_Page"), static_cast<UINT>(0xC000 + c));
}

class Timers : public Messages {
 protected:
  void SetUp() override {
    Messages::SetUp();
    // The manual clock starts at 1000 ms, which is why the clock later reads 2100: 1000 + 99 + 1 +
    // 1000.
    platform::clock::use_manual(1000);
  }
  // Lists the timer id of each WM_TIMER the window handled.
  std::vector<WPARAM> timer_ids() {
    std::vector<WPARAM> out;
    for (auto& r : rec().of(WM_TIMER)) out.push_back(r.wp);
    return out;
  }
};

TEST_F(Timers, FireOncePerDueTimeHoweverLate) {
  // For a window timer, SetTimer returns the id it was given.
  ASSERT_EQ(SetTimer(hwnd, 3, 100, nullptr), 3u);
  platform::clock::advance(99ms);
  EXPECT_EQ(platform::testing::pump_until_idle(), 0u);
  platform::clock::advance(1ms);
  EXPECT_EQ(platform::testing::pump_until_idle(), 1u);
  platform::clock::advance(1000ms);  // ten periods late: still one WM_TIMER
  EXPECT_EQ(platform::testing::pump_until_idle(), 1u);
  EXPECT_EQ(platform::clock::now_ms(), 2100u);
  EXPECT_TRUE(KillTimer(hwnd, 3));
  platform::clock::advance(1000ms);
  EXPECT_EQ(platform::testing::pump_until_idle(), 0u);
  // The timer is already gone, so a second kill fails.
  EXPECT_FALSE(KillTimer(hwnd, 3));
  EXPECT_EQ(timer_ids(), (std::vector<WPARAM>{3, 3}));
}

TEST_F(Timers, NeverOvertakeAPostedMessage) {
  SetTimer(hwnd, 1, 10, nullptr);
  platform::clock::advance(50ms);
  PostMessageW(hwnd, WM_USER, 0, 0);
  PostMessageW(hwnd, WM_USER, 1, 0);
  platform::testing::pump_until_idle();
  // The timer fell due 40 ms before the posts were made, and it still comes after them.
  EXPECT_EQ(rec().messages(hwnd), (std::vector<UINT>{WM_USER, WM_USER, WM_TIMER}));
}

TEST_F(Timers, SameIdRestartsAndOtherThreadsMaySetThem) {
  SetTimer(hwnd, 1, 100, nullptr);
  platform::clock::advance(80ms);
  // Restarting at 80 ms moves the next due time to 180 ms, so nothing fires at 160 ms and one
  // WM_TIMER fires at 180 ms.
  std::thread([&] { EXPECT_EQ(SetTimer(hwnd, 1, 100, nullptr), 1u); }).join();  // restarts from now
  platform::clock::advance(80ms);
  EXPECT_EQ(platform::testing::pump_until_idle(), 0u);
  platform::clock::advance(20ms);
  EXPECT_EQ(platform::testing::pump_until_idle(), 1u);
  SetTimer(hwnd, 1, 0, nullptr);  // shorter than the minimum: the minimum
  platform::clock::advance(std::chrono::milliseconds(USER_TIMER_MINIMUM));
  EXPECT_EQ(platform::testing::pump_until_idle(), 1u);
}

TEST_F(Timers, WakeABlockedGetMessageWhenTimeAdvances) {
  SetTimer(hwnd, 9, 500, nullptr);
  std::thread advancer([] {
    std::this_thread::sleep_for(20ms);  // not synchronisation: GetMessage must wait whenever this runs
    platform::clock::advance(500ms);
  });
  MSG m;
  // Only the other thread's advance makes the timer due, so GetMessageW has to be woken while it
  // is blocked.
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 9u);
  advancer.join();
}

std::atomic<int> proc_calls{0};
void CALLBACK count_timer(HWND, UINT msg, UINT_PTR, DWORD) {
  if (msg == WM_TIMER) ++proc_calls;
}

TEST_F(Timers, TimerProceduresRunFromDispatchAndThreadTimersGetIds) {
  proc_calls = 0;
  // A timer with no window and id 0 gets a new non-zero id, and the next call gets a different
  // one.
  const UINT_PTR id = SetTimer(nullptr, 0, 100, count_timer);
  ASSERT_NE(id, 0u);
  EXPECT_NE(SetTimer(nullptr, 0, 100, count_timer), id);
  SetTimer(hwnd, 4, 100, count_timer);
  platform::clock::advance(100ms);
  platform::testing::pump_until_idle();
  // The two thread timers and window timer 4 all fall due at 100 ms, which gives three calls to
  // the procedure.
  EXPECT_EQ(proc_calls.load(), 3);
  EXPECT_TRUE(rec().of(WM_TIMER).empty());  // the procedure took them, not the window
  // A posted WM_TIMER naming a procedure that is no timer's is not called.
  PostMessageW(hwnd, WM_TIMER, 77, reinterpret_cast<LPARAM>(&count_timer));
  platform::testing::pump_until_idle();
  // Still three, so the posted WM_TIMER did not call the procedure.
  EXPECT_EQ(proc_calls.load(), 3);
}

}  // namespace
