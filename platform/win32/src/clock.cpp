/*
 * Gives the layer's time in milliseconds, either from the real clock or from a counter that is set
 * and advanced by hand, as an atomic flag selects. Each mode switch and each advance calls
 * wake_all_queues.
 */
#include <platform/clock.h>

#include <atomic>

#include "user_state.h"

namespace platform::clock {
namespace {

std::atomic<bool> manual{false};
std::atomic<std::uint64_t> manual_now{0};

}  // namespace

std::uint64_t now_ms() { return manual.load() ? manual_now.load() : platform::win32::user::real_ms(); }

std::uint64_t due_in(std::uint64_t ms) {
  return manual.load() ? manual_now.load() + ms : platform::win32::user::real_deadline_ms(ms);
}

void use_manual() { use_manual(now_ms()); }

void use_manual(std::uint64_t start_ms) {
  // The time is stored before the flag is set, so a reader that sees manual as true also reads the
  // new start.
  manual_now = start_ms;
  manual = true;
  platform::win32::user::wake_all_queues();
}

void use_real() {
  manual = false;
  platform::win32::user::wake_all_queues();
}

bool is_manual() { return manual.load(); }

void advance(std::chrono::milliseconds by) {
  // A zero or negative step leaves the time unchanged but still wakes the queues.
  if (by.count() > 0) manual_now += static_cast<std::uint64_t>(by.count());
  platform::win32::user::wake_all_queues();
}

}  // namespace platform::clock
