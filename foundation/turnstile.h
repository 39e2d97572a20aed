// Counts the threads inside a region, so that an owner can ask them to stop and wait until the last has left.
//
// enter and leave bracket a thread's stay (a replay::scope on a turnstile enters it for the scope's life).
// entered is set by every enter and never reset, so an owner can wait for a thread to have started; empty is
// set whenever the count falls to zero and reset by enter; stop is set by close_and_wait and never reset, for
// threads that look at it between pieces of work. Any thread may call any operation. Event calls that fail
// throw replay::exception ("SetEvent returned 0x%08x", "ResetEvent returned 0x%08x",
// "WaitForSingleObject returned 0x%08x").
#pragma once

#include <windows.h>

#include <cstdint>

#include "foundation/locks.h"
#include "foundation/scoped_handle.h"

// ResetEvent; failure throws replay::exception "ResetEvent returned 0x%08x" (last error).
void reset_event_or_throw(HANDLE event);
// Waits up to milliseconds: false on time-out, true when signalled; WAIT_FAILED throws replay::exception
// "WaitForSingleObject returned 0x%08x" (last error).
bool wait_or_throw(HANDLE handle, DWORD milliseconds);

namespace replay {

class turnstile : public scope_semantics {
 public:
  turnstile();
  turnstile(const turnstile&) = delete;
  turnstile& operator=(const turnstile&) = delete;

  bool acquire() override {
    enter();
    return true;
  }
  void release() override { leave(); }

  void enter();
  void leave();
  // Sets stop, then waits up to milliseconds for the count to reach zero; true when it did.
  bool close_and_wait(DWORD milliseconds);

  HANDLE entered_event() const { return entered_.get(); }
  HANDLE stop_event() const { return stop_.get(); }
  bool stopping() const { return WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }

 private:
  replay::mutex lock_;
  Toolkit::scoped_handle entered_;
  Toolkit::scoped_handle empty_;
  Toolkit::scoped_handle stop_;
  std::int64_t count_ = 0;
};

}  // namespace replay
