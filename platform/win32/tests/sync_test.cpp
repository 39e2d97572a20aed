// Events, waits, threads and critical sections.
#include <windows.h>
#include <process.h>

#include <pthread.h>

#include <gtest/gtest.h>

#include "handle_guard.h"

#include <atomic>
#include <thread>

namespace {

TEST(Events, ManualStaysSetUntilResetAutomaticIsTakenByOneWait) {
  handle_guard manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  handle_guard automatic(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(manual.h && automatic.h);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(SetEvent(manual));
  ASSERT_TRUE(SetEvent(automatic));
  // An event that is already set stays set, so only one auto-reset wait succeeds.
  ASSERT_TRUE(SetEvent(automatic));  // set twice is still one signal
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  // A manual-reset event stays set across waits until ResetEvent.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Created already set through the ANSI entry point. The first wait takes it.
  handle_guard initially_set(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(initially_set, 0), WAIT_OBJECT_0);
}

TEST(Events, CallsOnBadHandlesFail) {
  SetLastError(0);
  // 0x4321 was never returned by a create call, so it fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x4321)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x4321), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Waits, AnyAnswersTheLowestSignalledIndexAndTakesOnlyThatEvent) {
  handle_guard a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  handle_guard b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  handle_guard c(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  const HANDLE all[] = {a, b, c};
  // a is unset, so index 1 (b) wins. Only b is reset, so c is still set for the next wait.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);  // c was not consumed by the first
  // By now every auto-reset event is taken, so the 20 ms wait times out.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Waits, BadArgumentsFail) {
  handle_guard e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  const HANDLE twice[] = {e, e};
  SetLastError(0);
  // A count of 0 is refused even though the array is valid.
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Listing one handle twice is refused for a wait-all. A wait-any over twice is not tested.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const HANDLE with_bad[] = {e, reinterpret_cast<HANDLE>(0x4321)};
  EXPECT_EQ(WaitForMultipleObjects(2, with_bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Waits, AllWaitsForEveryObjectAndTakesThemTogether) {
  handle_guard manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  handle_guard automatic(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const HANDLE both[] = {manual, automatic};
  // Only manual is set, so the wait-all times out without taking manual, which is still set at the
  // end.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));

  std::thread setter([&] { SetEvent(automatic); });
  // The wait-all returns only once the other thread sets automatic. Its answer is WAIT_OBJECT_0
  // whichever object was set last.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // taken by the wait for all
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
}

TEST(Waits, ABlockedWaitWakesWhenAnotherThreadSets) {
  handle_guard stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  handle_guard work(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] {
    const HANDLE both[] = {stop, work};
    // stop is never set, so the only way to wake is work at index 1.
    result = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  });
  SetEvent(work);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);
}

// The thread stays blocked until the event passed as p is set, so the test can look at it while it
// is alive. Its exit code is 42.
DWORD WINAPI wait_then_return(LPVOID p) {
  WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
  return 42;
}

TEST(Threads, HandleIsSignalledAtTheEndWithTheExitCode) {
  handle_guard go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD id = 0;
  handle_guard thread(CreateThread(nullptr, 0, wait_then_return, go.h, 0, &id));
  ASSERT_TRUE(thread.h);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // STILL_ACTIVE is reported while the thread is blocked on go.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
}

struct stack_probe {
  // Written by the new thread before it exits. The wait in the test orders those writes before the
  // checks.
  std::size_t stack_size = 0;
  unsigned id = 0;
};

// The thread's stack size comes from the pthread attributes of the thread it runs on. If
// pthread_getattr_np fails, stack_size stays 0 and the size check fails.
unsigned __stdcall measure_stack(void* p) {
  auto* probe = static_cast<stack_probe*>(p);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stack_size);
    pthread_attr_destroy(&attr);
  }
  probe->id = GetCurrentThreadId();
  return 7;
}

TEST(Threads, BeginThreadExHonoursTheStackSize) {
  // Two sizes well under the 1 MiB bound below, so a request that is ignored cannot pass by
  // chance.
  for (unsigned size : {409600u, 204800u}) {
    stack_probe probe;
    unsigned id = 0;
    handle_guard thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, size, measure_stack, &probe, 0, &id)));
    ASSERT_TRUE(thread.h);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    // At least the size asked for (the C library may hand out a larger cached stack), far below the default.
    EXPECT_GE(probe.stack_size, size);
    EXPECT_LT(probe.stack_size, 1024u * 1024u);
    // The id written through _beginthreadex's last argument matches the one the thread sees for
    // itself.
    EXPECT_EQ(probe.id, id);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
  }
}

TEST(CriticalSections, AreRecursivePerThread) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The owning thread can enter again. The section is now held twice.
  ASSERT_TRUE(TryEnterCriticalSection(&cs));
  bool other_got_it = true;
  std::thread([&] { other_got_it = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other_got_it);
  LeaveCriticalSection(&cs);
  // After one leave the owner still holds it once, so another thread still can't enter.
  std::thread([&] { other_got_it = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other_got_it);  // still entered once
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other_got_it = TryEnterCriticalSection(&cs);
    if (other_got_it) LeaveCriticalSection(&cs);
  }).join();
  // The second leave frees the section. The other thread leaves again so DeleteCriticalSection
  // sees it free.
  EXPECT_TRUE(other_got_it);
  DeleteCriticalSection(&cs);
}

}  // namespace

#include <platform/testing/child_process.h>

namespace {

TEST(Threads, AForkedChildHasItsOwnThreadId) {
  const DWORD parent = GetCurrentThreadId();
  platform::testing::child_process child([parent](platform::testing::child_process&) {
    // The child's exit code is 0 only if its thread id differs from the parent's and equals its
    // own process id.
    return GetCurrentThreadId() != parent && GetCurrentProcessId() == GetCurrentThreadId() ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
