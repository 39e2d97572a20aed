/*
 * Binds window objects to system windows: creation passes the object as the creation parameter,
 * the shared window procedure stores it in the user-data word at WM_NCCREATE and forwards each
 * later message to the virtual handle_message. The remaining methods wrap single window calls and
 * turn their failures into base::generic with a fixed text; the message loop serves every window
 * of the calling thread.
 */
#include "foundation/gui/window.h"

#include "foundation/gui/window_class.h"

namespace replay::gui {

window::~window() {
  // Only the word that still names this object is cleared: the window may have been given to another since.
  if (hwnd_ && GetWindowLongPtrW(hwnd_, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this))
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
}

LRESULT window::handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK window::window_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO, find no object yet and go straight
  // to DefWindowProcW.
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* object = cs ? static_cast<window*>(cs->lpCreateParams) : nullptr;
    if (object) object->hwnd_ = hwnd;  // so that handle_message may use it from the first message on
    // Stored even when null, so a window created without an object keeps default handling.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
  }
  if (auto* object = reinterpret_cast<window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
    return object->handle_message(hwnd, msg, wparam, lparam);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void window::create_window(const window_class& cls, DWORD style, HWND parent) {
  // Passing this as the creation parameter is what lets window_procedure find the object at
  // WM_NCCREATE.
  HWND h = CreateWindowExW(0, MAKEINTATOM(cls.atom()), nullptr, style, 0, 0, 0, 0, parent, nullptr,
                           GetModuleHandleW(nullptr), this);
  if (!h) throw_last_error("CreateWindow failed: ");
  hwnd_ = h;
}

void window::create(const window_class& cls, HWND parent) { create_window(cls, WS_CHILD, parent); }

void window::create_top_level(const window_class& cls) { create_window(cls, 0, nullptr); }

void window::destroy() {
  // IsWindow lets destroy be called after a parent already took the child with it; the handle is
  // forgotten in either case.
  if (hwnd_ && IsWindow(hwnd_) && !DestroyWindow(hwnd_)) throw_last_error("DestroyWindow failed: ");
  hwnd_ = nullptr;
}

void window::show(int command) { ShowWindow(hwnd_, command); }

void window::set_icon(WPARAM which, HICON icon) {
  SendMessageW(hwnd_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
}

void window::close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void window::set_caption_style() {
  // A previous value of 0 is a success: only the last error, cleared first, tells a failure.
  SetLastError(0);
  if (!SetWindowLongW(hwnd_, GWL_STYLE, 0xCA0000) && GetLastError()) throw_last_error("SetWindowLong failed: ");
  if (!SetWindowLongW(hwnd_, GWL_EXSTYLE, 0) && GetLastError()) throw_last_error("SetWindowLong failed: ");
}

void window::place_after(HWND other) {
  if (!SetWindowPos(hwnd_, other, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE)) throw_last_error("SetWindowPos failed: ");
}

void window::move(int left, int top, int right, int bottom) {
  // E.g. move(10, 20, 310, 220) gives a window 300 wide and 200 high with its top-left corner at
  // (10, 20).
  if (!MoveWindow(hwnd_, left, top, right - left, bottom - top, TRUE)) throw_last_error("MoveWindow failed: ");
}

int run_message_loop() {
  MSG msg;
  BOOL result;
  // GetMessageW answers 0 for WM_QUIT and -1 on a retrieval error; both end the loop, and that
  // value is returned.
  while ((result = GetMessageW(&msg, nullptr, 0, 0)) != 0 && result != -1) {
    // Messages used by the active window's dialog handling, such as keyboard navigation, are
    // consumed there and skip translation and dispatch.
    if (IsDialogMessageW(GetActiveWindow(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return result;
}

}  // namespace replay::gui
