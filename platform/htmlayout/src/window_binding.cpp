// The engine's side of a window of the window system: HTMLayoutProcND, and the wake-up message through which
// a window delivers its posted events on its own thread.
//
// Mouse messages are hit-tested against the box model and consumed; key and character messages go to the
// focused element and count as handled only when a handler took them (so the host still sees the others);
// WM_SIZE sets the viewport and sends size events; WM_PAINT sends draw events and validates the window;
// WM_DESTROY takes the focus away (the focused element is left) and unloads the document.
#include <winuser.h>

#include "engine.h"
#include "screen_binding.h"

using namespace platform::htmlayout::engine;

namespace {

UINT posted_events_message() {
  static const UINT id = RegisterWindowMessageW(L"HTMLayout posted events");
  return id;
}

// The modifiers as this thread's input stands now.
UINT key_state() {
  return ((GetKeyState(VK_CONTROL) & 0x8000) ? CONTROL_KEY_PRESSED : 0) |
         ((GetKeyState(VK_SHIFT) & 0x8000) ? SHIFT_KEY_PRESSED : 0) |
         ((GetKeyState(VK_MENU) & 0x8000) ? ALT_KEY_PRESSED : 0);
}

// A mouse message also names Shift and Ctrl in its wParam, as they were when it was made.
UINT alt_state(WPARAM wp) {
  return key_state() | ((wp & MK_CONTROL) ? CONTROL_KEY_PRESSED : 0) | ((wp & MK_SHIFT) ? SHIFT_KEY_PRESSED : 0);
}

int signed_word(WORD w) { return static_cast<short>(w); }

bool is_inside(const node* n, const node* ancestor) {
  for (; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

bool mouse_message(view* v, UINT msg, WPARAM wp, LPARAM lp) {
  int x = signed_word(LOWORD(lp)), y = signed_word(HIWORD(lp));
  UINT cmd = 0, buttons = 0;
  switch (msg) {
    case WM_LBUTTONDOWN:
      cmd = MOUSE_DOWN;
      buttons = MAIN_MOUSE_BUTTON;
      break;
    case WM_LBUTTONUP:
      cmd = MOUSE_UP;
      buttons = MAIN_MOUSE_BUTTON;
      break;
    case WM_LBUTTONDBLCLK:
      cmd = MOUSE_DCLICK;
      buttons = MAIN_MOUSE_BUTTON;
      break;
    case WM_RBUTTONDOWN:
      cmd = MOUSE_DOWN;
      buttons = PROP_MOUSE_BUTTON;
      break;
    case WM_RBUTTONUP:
      cmd = MOUSE_UP;
      buttons = PROP_MOUSE_BUTTON;
      break;
    case WM_MOUSEMOVE:
      cmd = MOUSE_MOVE;
      break;
    case WM_MOUSEWHEEL: {
      // The wheel's position is on the screen (unless the screen's page named the element under it).
      node* named = nullptr;
      auto from_page = screen_point(v, msg, lp, &named);
      POINT at = from_page ? *from_page : POINT{x, y};
      if (!from_page && !ScreenToClient(v->hwnd, &at)) return true;
      node* target = hit_test(v, at.x, at.y);
      if (named && (!target || !is_inside(target, named))) target = named;
      if (!target) return true;
      int delta = signed_word(HIWORD(wp));
      input_mouse(target, MOUSE_WHEEL, static_cast<UINT>(delta), alt_state(wp),
                  POINT{at.x - target->box.x, at.y - target->box.y});
      return true;
    }
    default:
      return false;
  }
  // Input from the screen's page names its element: the engine's own geometry decides where it lands.
  node* named = nullptr;
  if (auto at = screen_point(v, msg, lp, &named)) {
    x = at->x;
    y = at->y;
  }
  node* target = hit_test(v, x, y);
  if (named && (!target || !is_inside(target, named))) target = named;
  if (!target) return true;
  input_mouse(target, cmd, buttons, alt_state(wp), POINT{x - target->box.x, y - target->box.y});
  return true;
}

}  // namespace

namespace platform::htmlayout::engine {

void request_post_pump(view* v) {
  // Test documents have no window: their owner pumps them.
  if (v->hwnd && IsWindow(v->hwnd)) PostMessageW(v->hwnd, posted_events_message(), 0, 0);
}

}  // namespace platform::htmlayout::engine

extern "C" LRESULT HTMLayoutProcND(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, BOOL* pbHandled) {
  BOOL ignored = FALSE;
  BOOL& handled = pbHandled ? *pbHandled : ignored;
  handled = FALSE;
  if (msg == WM_DESTROY || msg == WM_NCDESTROY) {
    if (view* v = view_of(hwnd, false)) {
      // The window closing is a way of leaving the focused element too: its handlers see it lose the focus
      // while the document is still whole.
      if (msg == WM_DESTROY && !v->retired) set_focus(v, nullptr, false);
      screen_message(v, msg);
    }
    destroy_view(hwnd);
    return 0;
  }
  view* v = view_of(hwnd, true);
  if (!v) return 0;
  if (screen_message(v, msg)) {
    handled = TRUE;
    return 0;
  }
  if (msg == posted_events_message()) {
    pump(v);
    handled = TRUE;
    return 0;
  }
  switch (msg) {
    case WM_CREATE:
    case WM_NCCREATE: {
      RECT r{};
      if (GetClientRect(hwnd, &r)) {
        v->width = r.right - r.left;
        v->height = r.bottom - r.top;
        invalidate_layout(v);
      }
      return 0;
    }
    case WM_SIZE:
      v->width = LOWORD(lParam);
      v->height = HIWORD(lParam);
      invalidate_layout(v);
      send_size_events(v);
      return 0;
    case WM_PAINT:
      paint(v);
      ValidateRect(hwnd, nullptr);
      handled = TRUE;
      return 0;
    case WM_ERASEBKGND:
      handled = TRUE;
      return 1;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: {
      UINT cmd = msg == WM_KEYDOWN ? KEY_DOWN : msg == WM_KEYUP ? KEY_UP : KEY_CHAR;
      handled = input_key(v, cmd, static_cast<UINT>(wParam), key_state()) ? TRUE : FALSE;
      return 0;
    }
    default:
      if (mouse_message(v, msg, wParam, lParam)) {
        handled = TRUE;
        if (v->dispatch_depth == 0) reclaim_floating();
      }
      return 0;
  }
}
