// Closes a kernel-object handle when the test scope ends.
#pragma once

#include <windows.h>

struct handle_guard {
  HANDLE h;
  explicit handle_guard(HANDLE handle) : h(handle) {}
  ~handle_guard() {
    if (h) CloseHandle(h);
  }
  handle_guard(const handle_guard&) = delete;
  handle_guard& operator=(const handle_guard&) = delete;
  operator HANDLE() const { return h; }
};
