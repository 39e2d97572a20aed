/*
 * Implements scoped_handle's ownership. assign refuses INVALID_HANDLE_VALUE before touching the
 * held handle, then closes that handle and keeps the new one; close treats both null and
 * INVALID_HANDLE_VALUE as empty. The free functions turn SetEvent and wait failures into
 * exceptions.
 */
#include "scoped_handle.h"

#include <foundation/exception.h>

namespace Toolkit {

scoped_handle::~scoped_handle() { close(); }

void scoped_handle::assign(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE)
    throw replay::exception_w(L"Invalid handle, #%d", static_cast<int>(GetLastError()));
  close();
  handle_ = handle;
}

void scoped_handle::close() {
  if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace Toolkit

void set_event_or_throw(HANDLE event) {
  if (!SetEvent(event)) throw replay::exception("SetEvent returned 0x%08x", static_cast<unsigned>(GetLastError()));
}

bool check_wait_result(DWORD result) {
  if (result == WAIT_FAILED)
    throw replay::exception("WaitForSingleObject returned 0x%08x", static_cast<unsigned>(GetLastError()));
  return true;
}
