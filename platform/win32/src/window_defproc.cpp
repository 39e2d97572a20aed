// The default window procedure: the window's own text and icons, WM_CLOSE, and quiet answers for the rest.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winuser.h>

#include <algorithm>

#include "user_state.h"

namespace user = platform::win32::user;

LRESULT DefWindowProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto& s = user::state();
  switch (msg) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      // Storing the creation title here lets WM_GETTEXT answer during creation. Returning TRUE
      // lets creation go on.
      if (cs && cs->lpszName) {
        std::lock_guard guard(s.m);
        if (auto w = user::find_locked(h)) w->title = cs->lpszName;
      }
      return TRUE;
    }
    case WM_SETTEXT: {
      bool republish = false;
      {
        std::lock_guard guard(s.m);
        auto w = user::find_locked(h);
        if (!w) return FALSE;
        // A null lParam clears the title.
        w->title = lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
        republish = w->published;
      }
      if (republish) user::publish_windows();
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lp);
      // Without a buffer or room for the terminator nothing is written.
      if (!buffer || wp == 0) return 0;
      std::lock_guard guard(s.m);
      auto w = user::find_locked(h);
      if (!w) {
        buffer[0] = L'\0';
        return 0;
      }
      // For example, the title "Hello" with wParam 4 copies "Hel" and returns 3.
      const auto n = std::min<std::size_t>(w->title.size(), wp - 1);
      std::copy_n(w->title.begin(), n, buffer);
      buffer[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard guard(s.m);
      auto w = user::find_locked(h);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_SETICON: {
      std::lock_guard guard(s.m);
      auto w = user::find_locked(h);
      if (!w) return 0;
      // Any wParam other than ICON_BIG selects the small icon slot.
      HICON& slot = wp == ICON_BIG ? w->icon_big : w->icon_small;
      const HICON old = slot;
      slot = reinterpret_cast<HICON>(lp);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      std::lock_guard guard(s.m);
      auto w = user::find_locked(h);
      if (!w) return 0;
      return reinterpret_cast<LRESULT>(wp == ICON_BIG ? w->icon_big : w->icon_small);
    }
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command code carry other data, so they are masked off before
      // comparing.
      if ((wp & 0xFFF0) == SC_CLOSE) SendMessageW(h, WM_CLOSE, 0, 0);
      return 0;
    case WM_QUERYENDSESSION:
    case WM_NCACTIVATE:
      return TRUE;
    case WM_PAINT:
      // Validating the whole window stops further WM_PAINT messages for it.
      ValidateRect(h, nullptr);
      return 0;
    default:
      return 0;
  }
}

// Strings in lParam are read as wide characters either way.
LRESULT DefWindowProcA(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, msg, wp, lp); }

LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // A null procedure yields 0.
  return proc ? proc(h, msg, wp, lp) : 0;
}
