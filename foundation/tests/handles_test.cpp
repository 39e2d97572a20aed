/*
 * Exercises the handle owner, the event and wait helpers and the stopwatch against real Win32
 * event objects. Whether an event is still open is probed with SetEvent, which fails once its
 * handle is closed, so each closing step is checked by the call after it.
 */
#include <foundation/scoped_handle.h>
#include <foundation/stopwatch.h>

#include <foundation/exception.h>

#include <gtest/gtest.h>

#include <cwchar>

namespace {

TEST(ScopedHandle, RefusesTheInvalidHandleAndClosesWhatItHolds) {
  Toolkit::scoped_handle h;
  // Sets a known last error so the message that assign builds from it can be compared exactly.
  SetLastError(6);
  try {
    h.assign(INVALID_HANDLE_VALUE);
    FAIL();
  } catch (const replay::exception_w& e) {
    EXPECT_STREQ(e.message_w(), L"Invalid handle, #6");
  }
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  h.assign(first);
  h.assign(second);  // the first is closed
  EXPECT_FALSE(SetEvent(first));
  EXPECT_TRUE(SetEvent(second));
  h.close();
  // After close the owner holds INVALID_HANDLE_VALUE, which makes the second close below a no-op.
  EXPECT_EQ(h.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetEvent(second));
  h.close();  // twice is harmless
}

TEST(EventCalls, ThrowOnFailure) {
  HANDLE gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(gone);
  try {
    set_event_or_throw(gone);
    FAIL();
  } catch (const replay::exception& e) {
    EXPECT_STREQ(e.what(), "[SetEvent returned 0x00000006]");
  }
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_THROW(check_wait_result(WAIT_FAILED), replay::exception);
  EXPECT_TRUE(check_wait_result(WAIT_TIMEOUT));
  EXPECT_TRUE(check_wait_result(WAIT_ABANDONED));
}

TEST(Stopwatch, CountsMillisecondsFromItsStart) {
  // Built unstarted, so it reports zero however long passes.
  replay::stopwatch never(false);
  replay::stopwatch running(true);
  Sleep(60);
  EXPECT_EQ(never.elapsed_ms(), 0u);
  const auto before = running.elapsed_ms();
  EXPECT_GE(before, 60u);
  running = replay::stopwatch(true);  // restart
  EXPECT_LT(running.elapsed_ms(), before);
}

}  // namespace
