// The common base of objects bound to a window of the window system (replay::gui::window, replay::gui::dialog),
// and the exception family of this library.
//
// Contracts: an object is used on the thread that created its window. The window handle is null until the
// window is created (or the dialog initialised). Every failed window-system call throws base::generic with a
// fixed text followed by the system's text for the thread's last error, e.g. gui[RegisterClassEx failed: ...].
#pragma once

#include <windows.h>

#include "foundation/exception.h"

namespace replay::gui {

class base {
 public:
  REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "gui");

  base() = default;
  virtual ~base() = default;
  base(const base&) = delete;
  base& operator=(const base&) = delete;

  HWND hwnd() const { return hwnd_; }

  // Throws generic with what_failed (e.g. "CreateWindow failed: ") and the system's text for GetLastError().
  [[noreturn]] static void throw_last_error(const char* what_failed);

 protected:
  HWND hwnd_ = nullptr;
};

}  // namespace replay::gui
