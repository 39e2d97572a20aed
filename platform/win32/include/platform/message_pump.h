// Test helpers for code that runs on a message queue: pump the calling thread's queue without blocking, and
// drive the window system's cross-process checks. Tests use these with the manual clock (platform/clock.h):
//
//   platform::clock::use_manual();
//   SetTimer(hwnd, 3, 1000, nullptr);
//   platform::clock::advance(std::chrono::milliseconds(1000));
//   platform::testing::pump_until_idle();      // WM_TIMER 3 is handled now
#pragma once

#include <cstddef>
#include <optional>

namespace platform::testing {

// Handles the messages other threads sent to the calling thread, then dispatches (after TranslateMessage) every
// message that is posted or due now, until none is left or limit messages were dispatched. Never blocks.
// WM_QUIT is left in the queue for the caller's own loop (see quit_posted). Answers the number dispatched.
std::size_t pump_until_idle(std::size_t limit = 100000);

// Whether PostQuitMessage was called on this thread and WM_QUIT has not been retrieved yet.
bool quit_posted(int* exit_code = nullptr);

// The user id this process reports for every peer that connects to deliver WM_COPYDATA; nullopt restores the
// real check. Lets a test running as any user see how a peer of another user is refused.
void fake_copydata_peer_uid(std::optional<unsigned> uid);

}  // namespace platform::testing
