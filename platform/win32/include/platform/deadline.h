// Turning a deadline into the whole milliseconds that poll(), SO_RCVTIMEO or a Windows wait take.
//
// The time left is rounded up, never down: a wait given the result ends at or after its deadline. Truncating
// would drop the last fraction of a millisecond, so on a machine whose timers wake on time every such wait would
// end early, find "0 ms left" and give up before its deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace platform::deadline {

// Milliseconds from now until `deadline`, rounded up and capped at `cap`; 0 once it has passed.
template <class Clock, class Duration>
int ms_left(std::chrono::time_point<Clock, Duration> deadline, typename Clock::time_point now, int cap = INT_MAX) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::clamp<long long>(left, 0, cap));
}

template <class Clock, class Duration>
int ms_left(std::chrono::time_point<Clock, Duration> deadline, int cap = INT_MAX) {
  return ms_left(deadline, Clock::now(), cap);
}

// A deadline on a clock that counts whole milliseconds (GetTickCount's, the window system's): the reading at
// which `after_ms` have certainly passed since `now_ns`. The start is rounded up, so that a whole-millisecond
// reading compared with the result reaches it only once the full time has passed.
inline std::uint64_t ms_deadline(std::uint64_t now_ns, std::uint64_t after_ms) {
  return (now_ns + 999999u) / 1000000u + after_ms;
}

}  // namespace platform::deadline
