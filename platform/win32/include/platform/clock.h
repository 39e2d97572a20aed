// The process-wide clock that window timers, message times (GetMessageTime) and GetTickCount read.
//
// By default it is the host's monotonic clock in milliseconds. Tests switch it to manual time, where it moves
// only when advance() is called; every thread waiting for a timer is woken on each advance, so a test can
// make timers due deterministically and then pump the queue (platform/message_pump.h).
// All functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::clock {

// Milliseconds on the current clock.
std::uint64_t now_ms();
// The reading at which `ms` milliseconds from now have certainly passed: now_ms() counts whole milliseconds
// (rounded down), so a due time counted from it would come up to a millisecond early.
std::uint64_t due_in(std::uint64_t ms);

// Freezes time at start_ms (default: the current reading, so that time never goes backwards).
void use_manual();
void use_manual(std::uint64_t start_ms);
// Back to the host's monotonic clock.
void use_real();
bool is_manual();

// Manual time only: moves the clock forward and wakes the threads that wait for timers.
void advance(std::chrono::milliseconds by);

}  // namespace platform::clock
