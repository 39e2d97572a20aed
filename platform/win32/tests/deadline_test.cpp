// Deadlines turned into the whole milliseconds a wait takes: never a wait that ends before its deadline.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/deadline.h>

#include <chrono>
#include <climits>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

TEST(Deadline, TheTimeLeftIsRoundedUpAndNeverBelowZero) {
  const clock_type::time_point now{100s};
  const struct {
    clock_type::duration left;
    int cap;
    int expected;
  } cases[] = {
      {700us, INT_MAX, 1},            // a fraction of a millisecond is still time to wait
      {1ms, INT_MAX, 1},              // a whole millisecond stays one
      {1ms + 1ns, INT_MAX, 2},        //
      {199ms + 700us, INT_MAX, 200},  // the frame limit's last fraction is not dropped
      {0ns, INT_MAX, 0},              // due now
      {-5ms, INT_MAX, 0},             // passed
      {250ms, 100, 100},              // capped by the caller's slice
      {24h * 365, INT_MAX, INT_MAX},  // no overflow
      {-24h * 365, INT_MAX, 0},       //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::nanoseconds>(c.left).count());
    EXPECT_EQ(platform::deadline::ms_left(now + c.left, now, c.cap), c.expected);
  }
}

// A clock that counts whole milliseconds reads 100 from 100.0 ms to 100.999 ms: a deadline counted from that
// reading would come up to a millisecond early, so the start is rounded up.
TEST(Deadline, AWholeMillisecondClocksDeadlineComesOnlyOnceTheFullTimeHasPassed) {
  const struct {
    std::uint64_t now_ns;
    std::uint64_t after_ms;
    std::uint64_t expected;
  } cases[] = {
      {100'000'000, 200, 300},  // on a millisecond: nothing to round
      {100'000'001, 200, 301},
      {100'900'000, 200, 301},  // 100.9 ms + 200 ms: the reading 300 comes at 300.0 ms, 0.9 ms early
      {100'999'999, 0, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now_ns);
    const std::uint64_t due = platform::deadline::ms_deadline(c.now_ns, c.after_ms);
    EXPECT_EQ(due, c.expected);
    EXPECT_GE(due * 1'000'000, c.now_ns + c.after_ms * 1'000'000) << "the reading reaches the due time early";
  }
}

// Timers fall due by the same rule; with manual time they fall due exactly.
TEST(Deadline, DueTimesOnTheProcessClock) {
  const std::uint64_t before = platform::clock::now_ms();
  const std::uint64_t due = platform::clock::due_in(50);
  EXPECT_GE(due, before + 50);
  EXPECT_LE(due, platform::clock::now_ms() + 51);

  platform::clock::use_manual(1000);
  EXPECT_EQ(platform::clock::due_in(50), 1050u);
  platform::clock::use_real();
}

}  // namespace
