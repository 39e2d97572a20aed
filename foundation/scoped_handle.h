// An owned Win32 handle, and event calls that throw on failure.
//
// scoped_handle closes what it holds when it is destroyed or given another handle. INVALID_HANDLE_VALUE (what
// failing file calls answer) is refused with replay::exception_w "Invalid handle, #%d" and the last error; a
// null handle (what failing event calls answer) is stored, and a later call on it fails. Not copyable; one
// thread at a time.
#pragma once

#include <windows.h>

namespace Toolkit {

class scoped_handle {
 public:
  scoped_handle() = default;
  ~scoped_handle();
  scoped_handle(const scoped_handle&) = delete;
  scoped_handle& operator=(const scoped_handle&) = delete;

  void assign(HANDLE handle);
  void close();
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace Toolkit

// SetEvent; failure throws replay::exception "SetEvent returned 0x%08x" (last error).
void set_event_or_throw(HANDLE event);
// WAIT_FAILED throws replay::exception "WaitForSingleObject returned 0x%08x" (last error); true otherwise.
bool check_wait_result(DWORD result);
