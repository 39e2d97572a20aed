#include "foundation/gui/window_class.h"

#include "foundation/gui/base.h"
#include "foundation/gui/window.h"

namespace replay::gui {

window_class::window_class(const std::wstring& name) : name_(name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;  // the system checks the size of the structure it is given
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window::window_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name_.c_str();
  atom_ = RegisterClassExW(&wc);
  if (!atom_) base::throw_last_error("RegisterClassEx failed: ");
}

window_class::~window_class() { UnregisterClassW(MAKEINTATOM(atom_), GetModuleHandleW(nullptr)); }

}  // namespace replay::gui
