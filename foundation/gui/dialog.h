// An object bound to a dialog box: pass dialog::dialog_procedure as the dialog procedure and the object as the
// creation parameter (CreateDialogParamW / DialogBoxParamW). From WM_INITDIALOG on, the object is kept in the
// dialog's user-data word and every message reaches its virtual dialog_proc.
//
// Contracts: used on the dialog's thread. dialog_proc answers 0 ("not handled") unless a derived class handles
// the message. The destructor clears the user-data word (later messages are answered 0 by this procedure) and
// does not destroy the dialog.
#pragma once

#include <windows.h>

#include "foundation/gui/base.h"

namespace replay::gui {

class dialog : public base {
 public:
  dialog() = default;
  ~dialog() override;

  virtual INT_PTR dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  static INT_PTR CALLBACK dialog_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
};

}  // namespace replay::gui
