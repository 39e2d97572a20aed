/*
 * Routes dialog messages to a C++ object: the static procedure binds the object passed with
 * WM_INITDIALOG to the dialog's user-data word and forwards every message to its virtual
 * dialog_proc.
 */
#include "foundation/gui/dialog.h"

namespace replay::gui {

dialog::~dialog() {
  // Only a word that still names this object is cleared, so a dialog rebound to another object
  // keeps its binding.
  if (hwnd_ && GetWindowLongPtrW(hwnd_, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this))
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
}

INT_PTR dialog::dialog_proc(HWND, UINT, WPARAM, LPARAM) { return 0; }

INT_PTR CALLBACK dialog::dialog_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Before WM_INITDIALOG the user-data word is not yet set by this procedure, so those earlier
  // messages are answered 0.
  if (msg == WM_INITDIALOG) {
    auto* object = reinterpret_cast<dialog*>(lparam);
    if (object) object->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, lparam);
  }
  if (auto* object = reinterpret_cast<dialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
    return object->dialog_proc(hwnd, msg, wparam, lparam);
  return 0;
}

}  // namespace replay::gui
