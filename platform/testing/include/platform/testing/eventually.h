// Waiting in a test for what another thread or process brings about, when nothing signals it: the condition is
// polled every 10 ms until it holds or the bound has passed. The bound only ends a test that has failed; nothing
// may count on it passing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace platform::testing {

// True once `holds` answers true; false when `bound` passed first.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace platform::testing
