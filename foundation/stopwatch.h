// Milliseconds since a start, on the performance counter. A stopwatch is restarted by assigning a newly
// started one to it; one that was never started shows 0. Not shared between threads.
#pragma once

#include <cstdint>
#include <vector>

namespace replay {

class stopwatch {
 public:
  explicit stopwatch(bool start);

  // Milliseconds since the last start (0 when never started).
  std::uint64_t elapsed_ms() const;

 private:
  std::uint64_t ticks_per_ms_;
  std::vector<std::uint64_t> starts_;
};

}  // namespace replay
