/*
 * Reads the performance counter and divides the elapsed ticks by a ticks-per-millisecond figure
 * computed once at construction.
 */
#include "stopwatch.h"

#include <windows.h>

namespace replay {
namespace {
std::uint64_t counter_now() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}
}  // namespace

stopwatch::stopwatch(bool start) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  // Integer division drops any fraction of a tick per millisecond. A frequency under 1000 would
  // give 0, so 1 is used instead, which keeps the division in elapsed_ms defined.
  ticks_per_ms_ = static_cast<std::uint64_t>(frequency.QuadPart) / 1000;
  if (ticks_per_ms_ == 0) ticks_per_ms_ = 1;
  if (start) starts_.push_back(counter_now());
}

std::uint64_t stopwatch::elapsed_ms() const {
  if (starts_.empty()) return 0;
  return (counter_now() - starts_.back()) / ticks_per_ms_;
}

}  // namespace replay
