// Windows: creation and destruction, window words, geometry, z-order, visibility, activation and focus.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winuser.h>

#include <algorithm>
#include <cstring>

#include "device_change.h"
#include "user_state.h"
#include <platform/screen_link.h>

namespace user = platform::win32::user;

namespace {

// The desktop is this fixed handle value with no window record behind it; IsWindow and the
// geometry queries check for it before any lookup.
constexpr std::uintptr_t desktop_value = 0x10000;
// Reported as the desktop's size by GetWindowRect and GetClientRect, and offered as the maximum
// size in WM_GETMINMAXINFO.
constexpr LONG desktop_width = 1920;
constexpr LONG desktop_height = 1080;

HWND desktop() { return reinterpret_cast<HWND>(desktop_value); }

// The frame around the client area, from the style (see winuser.h).
RECT frame_of(DWORD style) {
  // A thick frame wins over a thin one. A caption is added only when both bits of WS_CAPTION are
  // set: WS_THICKFRAME | WS_CAPTION gives {8, 31, 8, 8}.
  LONG border = 0;
  if (style & WS_THICKFRAME)
    border = 8;
  else if (style & (WS_BORDER | WS_DLGFRAME))
    border = 3;
  const LONG caption = (style & WS_CAPTION) == WS_CAPTION ? 23 : 0;
  return RECT{border, border + caption, border, border};
}

// Screen position of a window's client origin (m held).
POINT client_origin_locked(const user::window& w) {
  // rect is kept relative to the parent's client area, so the parent's client origin is added
  // recursively, then this window's own frame. Example: a frameless child at (10,20) inside a
  // top-level window at (100,100) with a thick frame and caption: the parent's origin is
  // (108,131), the child's (118,151).
  POINT origin{w.rect.left, w.rect.top};
  if (w.parent)
    if (auto p = user::find_locked(w.parent)) {
      const POINT po = client_origin_locked(*p);
      origin.x += po.x;
      origin.y += po.y;
    }
  const RECT f = frame_of(w.style);
  return POINT{origin.x + f.left, origin.y + f.top};
}

bool is_top_level(const user::window& w) { return !(w.style & WS_CHILD) || !w.parent; }

void remove_from(std::vector<HWND>& list, HWND h) { list.erase(std::remove(list.begin(), list.end(), h), list.end()); }

// Messages of a change, sent to the window wherever its thread is.
LRESULT notify(const std::shared_ptr<user::window>& w, UINT msg, WPARAM wp, LPARAM lp) {
  bool ok = false;
  // Whether the message could be delivered is not passed on; callers see only the reply, which is
  // 0 when it was not delivered.
  return user::send_local(w, msg, wp, lp, 0, &ok);
}

void send_size_and_move(const std::shared_ptr<user::window>& w, bool size, bool move) {
  // The sizes are read under s.m and the messages go out only after it is released, so a window
  // procedure can call functions that take the lock again.
  RECT r;
  POINT origin{};
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    r = w->rect;
    const RECT f = frame_of(w->style);
    r.right -= f.left + f.right;
    r.bottom -= f.top + f.bottom;
    origin = POINT{w->rect.left + f.left, w->rect.top + f.top};
  }
  if (size) {
    // Example: rect {0,0,800,600} with a thick frame and caption gives WM_SIZE 784×561 and WM_MOVE
    // (8,31); a client area that would be negative reports 0.
    const LONG cx = std::max<LONG>(0, r.right - r.left), cy = std::max<LONG>(0, r.bottom - r.top);
    notify(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cx, cy));
  }
  if (move) notify(w, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// Removes a window from every table once WM_NCDESTROY has gone out.
void forget(const std::shared_ptr<user::window>& w) {
  // The window is marked gone and dropped from every list and the handle table under s.m. Its
  // timers are removed afterwards under the queue's own lock, so the two locks are never held
  // together.
  auto& s = user::state();
  {
    std::lock_guard guard(s.m);
    w->state = user::window::stage::gone;
    if (auto* list = user::siblings_locked(*w)) remove_from(*list, w->handle);
    remove_from(s.top_level, w->handle);
    remove_from(s.message_windows, w->handle);
    s.windows.erase(reinterpret_cast<std::uintptr_t>(w->handle));
    --w->cls->windows;
    if (s.foreground == w->handle) s.foreground = nullptr;
    // Only the active and focus windows of the window's own queue are cleared; another thread's
    // queue is left alone.
    if (w->queue->active == w->handle) w->queue->active = nullptr;
    if (w->queue->focus == w->handle) w->queue->focus = nullptr;
  }
  {
    std::lock_guard guard(w->queue->m);
    auto& t = w->queue->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const user::timer& x) { return x.hwnd == w->handle; }), t.end());
  }
}

}  // namespace

namespace platform::win32::user {

RECT frame_insets(DWORD style) { return frame_of(style); }

// Works on the calling thread's queue. An unknown window or one of another thread gives nullptr;
// the window that is already active gives itself back without any messages.
HWND set_active(HWND h) {
  auto q = current_queue();
  HWND old;
  std::shared_ptr<window> now_w, old_w;
  {
    auto& s = state();
    std::lock_guard guard(s.m);
    old = q->active;
    if (old == h) return old;
    if (h) {
      now_w = find_locked(h);
      if (!now_w || now_w->thread_id != q->thread_id) return nullptr;
    }
    old_w = find_locked(old);
    q->active = h;
  }
  // WM_ACTIVATE goes to the old window first and then to the new one, both outside the lock, with
  // the other window's handle in lParam.
  if (old_w) call_procedure(old_w, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(h));
  if (now_w) call_procedure(now_w, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  platform::screen_link::windows_changed();
  return old;
}

// Order of steps: mark destroying, hide and drop focus and activation; send WM_DESTROY; destroy
// children and owned windows; send WM_NCDESTROY; forget the window. Windows of other threads and
// remote ones are refused with ERROR_ACCESS_DENIED.
bool destroy_window(HWND h) {
  if (is_remote(h)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  auto w = find(h);
  if (!w) return false;
  if (w->thread_id != current_thread_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  bool published;
  std::vector<HWND> dependants;
  {
    auto& s = state();
    std::lock_guard guard(s.m);
    if (w->state == window::stage::destroying) return true;  // destroyed again from its own WM_DESTROY
    w->state = window::stage::destroying;
    w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    published = w->published;
    if (w->queue->focus == h) w->queue->focus = nullptr;
    if (w->queue->active == h) w->queue->active = nullptr;
  }
  call_procedure(w, WM_DESTROY, 0, 0);
  {
    auto& s = state();
    std::lock_guard guard(s.m);
    // Gathered after WM_DESTROY, so windows created or re-parented by that handler are destroyed
    // too.
    dependants = w->children;
    for (auto& [value, other] : s.windows)
      if (other->owner == h && other->state != window::stage::gone) dependants.push_back(other->handle);
  }
  for (HWND d : dependants) {
    auto dw = find(d);
    if (!dw) continue;
    // Dependants on this thread get the full sequence by recursion, their own dependants included.
    if (dw->thread_id == current_thread_id())
      destroy_window(d);
    else
      forget(dw);  // a window of another thread goes without messages
  }
  call_procedure(w, WM_NCDESTROY, 0, 0);
  forget(w);
  if (published) publish_windows();
  platform::screen_link::windows_changed();
  return true;
}

}  // namespace platform::win32::user

// Validates the class and parent under s.m, registers the window in the stage "creating", then
// sends WM_GETMINMAXINFO, WM_NCCREATE and WM_CREATE, and marks it alive only if it was not
// destroyed meanwhile.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto q = user::current_queue();
  auto w = std::make_shared<user::window>();
  HWND h;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    auto cls = user::find_class_locked(class_name, instance);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    std::shared_ptr<user::window> p;
    if (parent == HWND_MESSAGE) {
      w->message_only = true;
    } else if (parent) {
      p = user::find_locked(parent);
      // A parent already inside destroy_window cannot take new children; its dependants may
      // already have been gathered.
      if (!p || p->state == user::window::stage::destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    if ((style & WS_CHILD) && !p && !w->message_only) {
      SetLastError(ERROR_INVALID_PARAMETER);  // a child window needs a parent
      return nullptr;
    }
    if (style & WS_CHILD) {
      w->parent = p ? p->handle : nullptr;
      // For a child window the menu argument is stored as its control id.
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (p) {
      // A non-child window given a parent becomes owned by the top of that parent's chain, not by
      // the parent itself.
      while (p->parent)  // the owner is always a top-level window
        if (auto up = user::find_locked(p->parent))
          p = up;
        else
          break;
      w->owner = p->handle;
    }
    const bool child = style & WS_CHILD;
    // CW_USEDEFAULT as x resets y as well; as width it replaces both sizes whatever height was:
    // 800×600 for a top-level window, 0×0 for a child.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = child ? 0 : 800, height = child ? 0 : 600;
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    h = user::new_handle_locked();
    w->handle = h;
    w->cls = cls;
    w->queue = q;
    w->thread_id = q->thread_id;
    w->proc = cls->proc;
    w->instance = instance;
    w->style = style;
    w->ex_style = ex_style;
    // The window words the class asks for start as zero bytes.
    w->extra.assign(static_cast<std::size_t>(cls->wnd_extra), 0);
    ++cls->windows;
    s.windows.emplace(reinterpret_cast<std::uintptr_t>(h), w);
    // New windows go to the front of their sibling list, the top of the z-order.
    if (auto* list = user::siblings_locked(*w)) list->insert(list->begin(), h);
  }
  if (!(style & WS_CHILD) && !w->message_only) platform::win32::watch_device_changes();
  // An atom class name is replaced by the class's stored name, so lpszClass in CREATESTRUCTW
  // always points at text.
  const std::wstring class_text = IS_INTRESOURCE(class_name) ? w->cls->name : std::wstring(class_name);
  // Aggregate order follows CREATESTRUCTW: lpCreateParams, hInstance, hMenu, hwndParent, cy, cx,
  // y, x, style, lpszName, lpszClass, dwExStyle. HWND_MESSAGE shows up as no parent.
  CREATESTRUCTW cs{param,
                   instance,
                   menu,
                   parent == HWND_MESSAGE ? nullptr : parent,
                   height,
                   width,
                   y,
                   x,
                   static_cast<LONG>(style),
                   title,
                   class_text.c_str(),
                   ex_style};

  if (!(style & WS_CHILD) && !w->message_only) {
    MINMAXINFO info{};
    info.ptMaxSize = POINT{desktop_width, desktop_height};
    info.ptMaxTrackSize = info.ptMaxSize;
    user::call_procedure(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  }
  // A zero reply to WM_NCCREATE ends creation at once: WM_NCDESTROY, then the window is removed
  // from every table, without WM_DESTROY.
  if (!user::call_procedure(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    user::call_procedure(w, WM_NCDESTROY, 0, 0);
    forget(w);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A -1 reply from WM_CREATE destroys the window through the normal sequence, unless the handler
  // destroyed it already.
  if (user::call_procedure(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (IsWindow(h)) user::destroy_window(h);
    return nullptr;
  }
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    // The handlers may have called DestroyWindow, which moves the stage on from "creating".
    if (w->state != user::window::stage::creating) return nullptr;  // destroyed by its own WM_CREATE
    w->state = user::window::stage::alive;
    // Only top-level, non-message-only windows are published.
    w->published = !(style & WS_CHILD) && !w->message_only;
  }
  send_size_and_move(w, true, true);
  if (style & WS_VISIBLE) {
    user::call_procedure(w, WM_SHOWWINDOW, TRUE, 0);
    if (!(style & WS_CHILD) && !w->message_only) user::set_active(h);
  }
  if (w->published) user::publish_windows();
  platform::screen_link::windows_changed();
  // Handlers of WM_SIZE, WM_SHOWWINDOW or WM_ACTIVATE may still destroy the window, in which case
  // the caller gets nullptr.
  return IsWindow(h) ? h : nullptr;
}

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::wstring cls;
  LPCWSTR cls_arg = reinterpret_cast<LPCWSTR>(class_name);  // an atom passes as it is
  // Only a real string is widened; a null title stays null instead of becoming empty text.
  if (class_name && !IS_INTRESOURCE(class_name)) {
    cls = user::widen_bytes(class_name);
    cls_arg = cls.c_str();
  }
  const std::wstring text = user::widen_bytes(title);
  return CreateWindowExW(ex_style, cls_arg, title ? text.c_str() : nullptr, style, x, y, width, height, parent, menu,
                         instance, param);
}

BOOL DestroyWindow(HWND h) { return user::destroy_window(h) ? TRUE : FALSE; }

BOOL IsWindow(HWND h) {
  if (!h) return FALSE;
  if (reinterpret_cast<std::uintptr_t>(h) == desktop_value) return TRUE;
  // A remote handle is answered by whether the other window is still alive, without the local
  // table.
  if (auto r = user::remote_info(h)) return user::remote_alive(*r) ? TRUE : FALSE;
  auto& s = user::state();
  std::lock_guard guard(s.m);
  return user::find_locked(h) ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND h) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  // The walk stops at the first window without WS_CHILD, so an owned popup is never anyone's
  // child.
  while (w && w->parent && (w->style & WS_CHILD)) {
    if (w->parent == parent) return TRUE;
    w = user::find_locked(w->parent);
  }
  return FALSE;
}

namespace {

// Reads and optionally replaces a window word; answers the previous value. Success leaves the last error as
// it was, so that a caller who cleared it can tell a previous value of 0 from a failure.
LONG_PTR window_long(HWND h, int index, const LONG_PTR* value) {
  if (user::is_remote(h)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index >= 0) {
    // With an 8-byte LONG_PTR and 16 extra bytes, index 8 reads the last word and index 9 fails
    // with ERROR_INVALID_INDEX.
    if (static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG_PTR old;
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    if (value) std::memcpy(w->extra.data() + index, value, sizeof *value);
    return old;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_USERDATA:
      old = w->user_data;
      if (value) w->user_data = *value;
      return old;
    case GWL_STYLE:
      // Styles go through LONG, so a style with the top bit set, such as WS_POPUP, reads back
      // negative from GetWindowLongPtrW.
      old = static_cast<LONG_PTR>(static_cast<LONG>(w->style));
      if (value) w->style = static_cast<DWORD>(*value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
      if (value) w->ex_style = static_cast<DWORD>(*value);
      return old;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc.load());
      if (value) {
        // A null procedure is refused and the old one stays in place.
        if (!*value) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        w->proc = reinterpret_cast<WNDPROC>(*value);
      }
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      if (value) w->instance = reinterpret_cast<HINSTANCE>(*value);
      return old;
    case GWLP_ID:
      old = w->id;
      if (value) w->id = *value;
      return old;
    case GWLP_HWNDPARENT:
      // Reads the parent of a child window and the owner of any other window. Writing changes only
      // the owner of a non-child window; for a child the old value comes back and nothing changes.
      old = reinterpret_cast<LONG_PTR>(w->parent && (w->style & WS_CHILD) ? w->parent : w->owner);
      if (value && !(w->style & WS_CHILD)) w->owner = reinterpret_cast<HWND>(*value);
      return old;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND h, int index) { return window_long(h, index, nullptr); }

LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR value) { return window_long(h, index, &value); }

LONG GetWindowLongW(HWND h, int index) { return static_cast<LONG>(window_long(h, index, nullptr)); }

LONG SetWindowLongW(HWND h, int index, LONG value) {
  // Style values are widened through DWORD, so a negative LONG is stored without sign extension;
  // other indices, window words included, are sign-extended into the 8 bytes written.
  const LONG_PTR v = index == GWL_STYLE || index == GWL_EXSTYLE ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                                : static_cast<LONG_PTR>(value);
  return static_cast<LONG>(window_long(h, index, &v));
}

// The return value is whether the window was visible before. Every command but SW_HIDE shows the
// window, and the minimise and maximise bits follow the command.
BOOL ShowWindow(HWND h, int command) {
  auto w = user::find(h);
  if (!w) return FALSE;
  bool was_visible, now_visible, top_level;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    was_visible = w->style & WS_VISIBLE;
    now_visible = command != SW_HIDE;
    DWORD style = w->style;
    switch (command) {
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
      case SW_FORCEMINIMIZE:
        style = (style | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE);
        break;
      case SW_SHOWMAXIMIZED:
        style = (style | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        style &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE);
        break;
      default:
        break;
    }
    if (now_visible)
      style |= WS_VISIBLE;
    else
      style &= ~static_cast<DWORD>(WS_VISIBLE);
    w->style = style;
    top_level = is_top_level(*w) && !w->message_only;
    // A hidden window stops being its thread's active window, without WM_ACTIVATE.
    if (!now_visible && w->queue->active == h) w->queue->active = nullptr;
  }
  if (was_visible != now_visible) notify(w, WM_SHOWWINDOW, now_visible ? TRUE : FALSE, 0);
  // SW_SHOWNA, SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE and SW_MINIMIZE show the window without
  // activating it.
  const bool activates = command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_SHOWMAXIMIZED ||
                         command == SW_RESTORE || command == SW_SHOWDEFAULT || command == SW_SHOWMINIMIZED;
  // Activation happens only from the window's own thread, because set_active works on the calling
  // thread's queue.
  if (now_visible && activates && top_level && w->thread_id == user::current_thread_id()) user::set_active(h);
  platform::screen_link::windows_changed();
  return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND h) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  // Every window up the chain of child windows must have WS_VISIBLE; the chain ends at the first
  // window without WS_CHILD.
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent || !(w->style & WS_CHILD)) return TRUE;
    w = user::find_locked(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND h) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  auto w = user::find(h);
  if (!w) return FALSE;
  bool moved = false, sized = false;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    if (!(flags & SWP_NOZORDER)) {
      auto* list = user::siblings_locked(*w);
      if (!list) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      std::shared_ptr<user::window> target;
      // HWND_TOP is a null handle, so a null after, as MoveWindow passes, counts as HWND_TOP.
      if (after != HWND_TOP && after != HWND_BOTTOM && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
        target = user::find_locked(after);
        if (!target || std::find(list->begin(), list->end(), after) == list->end()) {
          SetLastError(ERROR_INVALID_PARAMETER);  // only a sibling can be the neighbour
          return FALSE;
        }
      }
      // Placing a window after itself keeps its z-order position, and its topmost flag is not
      // changed either.
      if (after != h) {
        remove_from(*list, h);
        if (after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
        if (after == HWND_NOTOPMOST) w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
        if (target) {
          list->insert(std::find(list->begin(), list->end(), after) + 1, h);
        } else if (after == HWND_BOTTOM) {
          list->push_back(h);
        } else {
          list->insert(list->begin(), h);
        }
        // Topmost windows stay in front of the others.
        std::stable_partition(list->begin(), list->end(), [](HWND x) {
          auto xw = user::find_locked(x);
          return xw && (xw->ex_style & WS_EX_TOPMOST);
        });
      }
    }
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      // Compared before the change, so WM_MOVE and WM_SIZE go out only for real changes; x and y
      // stay relative to the parent's client area.
      moved = r.left != x || r.top != y;
      r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
    }
    if (!(flags & SWP_NOSIZE)) {
      sized = (r.right - r.left) != cx || (r.bottom - r.top) != cy;
      r.right = r.left + std::max(0, cx);
      r.bottom = r.top + std::max(0, cy);
    }
    w->rect = r;
  }
  // ShowWindow takes s.m itself, so it is called only after the lock is released.
  if (flags & SWP_SHOWWINDOW) ShowWindow(h, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
  if (moved || sized) send_size_and_move(w, sized, moved);
  platform::screen_link::windows_changed();
  return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(h, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// The shape every geometry query shares: a checked out-parameter, the desktop answered without a window, and
// the window read under the state lock.
template <class Desktop, class Window>
BOOL geometry_query(HWND h, const void* out, Desktop on_desktop, Window on_window) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (reinterpret_cast<std::uintptr_t>(h) == desktop_value) {
    on_desktop();
    return TRUE;
  }
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  on_window(w);
  return TRUE;
}

// Shifts a point by the window's client origin: +1 to the screen, -1 from it.
BOOL shift_by_client_origin(HWND h, LPPOINT pt, LONG sign) {
  return geometry_query(
      h, pt, [] {},
      [&](const auto& w) {
        const POINT origin = client_origin_locked(*w);
        pt->x += sign * origin.x;
        pt->y += sign * origin.y;
      });
}

}  // namespace

BOOL GetWindowRect(HWND h, LPRECT out) {
  return geometry_query(
      h, out, [&] { *out = RECT{0, 0, desktop_width, desktop_height}; },
      [&](const auto& w) {
        // A window with a parent has its stored rect moved by the parent's client origin; a
        // top-level rect is already in screen coordinates.
        POINT origin{w->rect.left, w->rect.top};
        if (w->parent)
          if (auto p = user::find_locked(w->parent)) {
            const POINT po = client_origin_locked(*p);
            origin = POINT{origin.x + po.x, origin.y + po.y};
          }
        *out = RECT{origin.x, origin.y, origin.x + (w->rect.right - w->rect.left),
                    origin.y + (w->rect.bottom - w->rect.top)};
      });
}

BOOL GetClientRect(HWND h, LPRECT out) {
  return geometry_query(
      h, out, [&] { *out = RECT{0, 0, desktop_width, desktop_height}; },
      [&](const auto& w) {
        // Example: 800×600 with a thick frame and caption gives {0, 0, 784, 561}.
        const RECT f = frame_of(w->style);
        *out = RECT{0, 0, std::max<LONG>(0, w->rect.right - w->rect.left - f.left - f.right),
                    std::max<LONG>(0, w->rect.bottom - w->rect.top - f.top - f.bottom)};
      });
}

BOOL ScreenToClient(HWND h, LPPOINT pt) { return shift_by_client_origin(h, pt, -1); }

BOOL ClientToScreen(HWND h, LPPOINT pt) { return shift_by_client_origin(h, pt, 1); }

BOOL SetWindowTextW(HWND h, LPCWSTR text) {
  auto w = user::find(h);
  if (!w) return FALSE;
  // A null text is sent as an empty string, and the result is whatever the WM_SETTEXT reply says.
  const BOOL set = notify(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
  platform::screen_link::windows_changed();
  return set;
}

int GetWindowTextW(HWND h, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // The buffer is emptied first, so every failure after this point leaves an empty string.
  buffer[0] = L'\0';
  if (auto r = user::remote_info(h)) {
    // A remote title is cut to size-1 characters so the terminator always fits: size 5 and the
    // title "Window" give "Wind" and 4.
    const auto n = std::min<std::size_t>(r->title.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(r->title.begin(), n, buffer);
    buffer[n] = L'\0';
    return static_cast<int>(n);
  }
  auto w = user::find(h);
  if (!w) return 0;
  return static_cast<int>(notify(w, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND h) {
  if (auto r = user::remote_info(h)) return static_cast<int>(r->title.size());
  auto w = user::find(h);
  if (!w) return 0;
  return static_cast<int>(notify(w, WM_GETTEXTLENGTH, 0, 0));
}

HWND GetParent(HWND h) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A child answers its parent and a popup its owner; an overlapped window answers nullptr even
  // when it has an owner.
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND SetParent(HWND h, HWND new_parent) {
  HWND old;
  bool republish = false;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    auto w = user::find_locked(h);
    std::shared_ptr<user::window> p;
    if (new_parent && !(p = user::find_locked(new_parent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Walks up from the new parent, and a window that meets itself on the way is refused.
    for (auto up = p; up; up = up->parent ? user::find_locked(up->parent) : nullptr)
      if (up == w) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a window cannot become its own descendant
        return nullptr;
      }
    // A window without a parent reports the desktop handle as its old parent.
    old = w->parent ? w->parent : desktop();
    // siblings_locked picks the list from w->parent, so the window leaves the old list before the
    // parent changes and joins the front of the new one afterwards.
    if (auto* list = user::siblings_locked(*w)) remove_from(*list, h);
    w->parent = new_parent;
    w->message_only = false;
    if (auto* list = user::siblings_locked(*w)) list->insert(list->begin(), h);
    const bool listed = !new_parent && !(w->style & WS_CHILD);
    // publish_windows runs only when the window starts or stops being a published top-level
    // window.
    republish = listed != w->published;
    w->published = listed;
  }
  if (republish) user::publish_windows();
  platform::screen_link::windows_changed();
  return old;
}

HWND GetWindow(HWND h, UINT command) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command == GW_OWNER) return w->owner;
  // The front of the children list, the topmost child in z-order.
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  auto* list = user::siblings_locked(*w);
  if (!list || list->empty()) return nullptr;
  auto it = std::find(list->begin(), list->end(), h);
  switch (command) {
    case GW_HWNDFIRST:
      return list->front();
    case GW_HWNDLAST:
      return list->back();
    case GW_HWNDNEXT:
      // A window missing from its sibling list has no next or previous window.
      return it == list->end() || it + 1 == list->end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == list->begin() || it == list->end() ? nullptr : *(it - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND GetDesktopWindow() { return desktop(); }

namespace {

// An atom is matched through the class registered with it, whose name is then compared; an unknown
// atom matches nothing. It reads s.classes, so s.m must be held.
bool class_matches(const std::wstring& cls, LPCWSTR wanted) {
  if (!wanted) return true;
  if (IS_INTRESOURCE(wanted)) {
    auto& s = user::state();  // m held by the caller
    for (auto& c : s.classes)
      if (c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(wanted))) return user::same_name(c->name, cls);
    return false;
  }
  return user::same_name(cls, wanted);
}

bool title_matches(const std::wstring& title, LPCWSTR wanted) { return !wanted || user::same_name(title, wanted); }

}  // namespace

HWND FindWindowExW(HWND parent, HWND after, LPCWSTR class_name, LPCWSTR title) {
  // Entries up to and including after are skipped. If after is not found among the local windows,
  // passed stays false and the search for it carries on among the remote windows.
  bool passed = after == nullptr;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    const std::vector<HWND>* list;
    std::shared_ptr<user::window> p;
    if (!parent || parent == desktop()) {
      list = &s.top_level;
    } else if (parent == HWND_MESSAGE) {
      list = &s.message_windows;
    } else {
      p = user::find_locked(parent);
      if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      list = &p->children;
    }
    for (HWND h : *list) {
      if (!passed) {
        passed = h == after;
        continue;
      }
      auto w = user::find_locked(h);
      // Windows still being created or already being destroyed are never found.
      if (w && w->state == user::window::stage::alive && class_matches(w->cls->name, class_name) &&
          title_matches(w->title, title))
        return h;
    }
    // A search under a real parent ends here: remote windows are searched only for the desktop.
    if (parent && parent != desktop()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
  }
  if (class_name && IS_INTRESOURCE(class_name)) {  // atoms mean nothing to other processes
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  for (const auto& r : user::remote_windows()) {
    const HWND h = user::remote_handle_for(r);
    if (!passed) {
      passed = h == after;
      continue;
    }
    if (class_matches(r.cls, class_name) && title_matches(r.title, title)) return h;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) { return FindWindowExW(nullptr, nullptr, class_name, title); }

DWORD GetWindowThreadProcessId(HWND h, LPDWORD pid) {
  if (auto r = user::remote_info(h)) {
    // A remote window reports its own process and thread; a local one reports the current process
    // and the thread that created it.
    if (pid) *pid = static_cast<DWORD>(r->pid);
    return r->tid;
  }
  auto w = user::find(h);
  if (!w) return 0;
  if (pid) *pid = user::current_process_id();
  return w->thread_id;
}

BOOL SetForegroundWindow(HWND h) {
  if (user::is_remote(h)) return TRUE;  // the other process decides for itself
  auto w = user::find(h);
  if (!w) return FALSE;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    s.foreground = h;
    // A window of another thread becomes active in its own queue without WM_ACTIVATE; on this
    // thread set_active sends the messages.
    if (w->thread_id != user::current_thread_id()) w->queue->active = h;
  }
  if (w->thread_id == user::current_thread_id()) user::set_active(h);
  platform::screen_link::windows_changed();
  return TRUE;
}

HWND GetForegroundWindow() {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  return s.foreground;
}

// Always TRUE, whatever process is named.
BOOL AllowSetForegroundWindow(DWORD) { return TRUE; }

HWND GetActiveWindow() {
  auto q = user::current_queue();
  auto& s = user::state();
  std::lock_guard guard(s.m);
  return q->active;
}

HWND SetActiveWindow(HWND h) {
  // A null handle is let through, so set_active clears the thread's active window.
  if (h) {
    auto w = user::find(h);
    if (!w) return nullptr;
    if (w->thread_id != user::current_thread_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return user::set_active(h);
}

HWND GetFocus() {
  auto q = user::current_queue();
  auto& s = user::state();
  std::lock_guard guard(s.m);
  return q->focus;
}

// Only windows of the calling thread can take the focus. The focus window that is set already is
// returned without messages; otherwise WM_KILLFOCUS and then WM_SETFOCUS go out after the lock is
// released.
HWND SetFocus(HWND h) {
  auto q = user::current_queue();
  std::shared_ptr<user::window> now_w, old_w;
  HWND old;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    if (h) {
      now_w = user::find_locked(h);
      if (!now_w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (now_w->thread_id != q->thread_id) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
    old = q->focus;
    if (old == h) return old;
    old_w = user::find_locked(old);
    q->focus = h;
  }
  if (old_w) user::call_procedure(old_w, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (now_w) user::call_procedure(now_w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  platform::screen_link::windows_changed();
  return old;
}

BOOL EnableWindow(HWND h, BOOL enable) {
  auto w = user::find(h);
  if (!w) return FALSE;
  bool was_disabled;
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    was_disabled = w->style & WS_DISABLED;
    if (enable)
      w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
      w->style |= WS_DISABLED;
  }
  // was_disabled equal to enable means the state changes: a disabled window being enabled gets
  // WM_ENABLE TRUE, and a repeated call sends nothing.
  if (was_disabled == static_cast<bool>(enable)) notify(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
  platform::screen_link::windows_changed();
  return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND h) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// No painting takes place: these only check the handle. InvalidateRect and ValidateRect also
// accept a null handle.
BOOL UpdateWindow(HWND h) { return h && IsWindow(h) ? TRUE : FALSE; }

BOOL InvalidateRect(HWND h, const RECT*, BOOL) { return !h || IsWindow(h) ? TRUE : FALSE; }

BOOL ValidateRect(HWND h, const RECT*) { return !h || IsWindow(h) ? TRUE : FALSE; }

namespace {

HICON resource_handle(HINSTANCE instance, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::uintptr_t key = reinterpret_cast<std::uintptr_t>(name);
  // A string name is hashed and marked with bit 63, so it can never match an integer resource id.
  // The same instance and key give the same handle every time.
  if (!IS_INTRESOURCE(name)) key = std::hash<std::wstring>{}(name) | (std::uintptr_t{1} << 63);
  auto& s = user::state();
  std::lock_guard guard(s.m);
  for (auto& [value, id] : s.icons)
    if (id.first == instance && id.second == key) return reinterpret_cast<HICON>(value);
  const auto value = reinterpret_cast<std::uintptr_t>(user::new_handle_locked());
  s.icons.emplace(value, std::make_pair(instance, key));
  return reinterpret_cast<HICON>(value);
}

}  // namespace

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) { return resource_handle(instance, name); }

// Gives 0 for a handle that is not in the table and for icons loaded by string name.
unsigned platform::win32::user::icon_resource_id(HICON icon) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto it = s.icons.find(reinterpret_cast<std::uintptr_t>(icon));
  if (it == s.icons.end() || (it->second.second >> 63)) return 0;
  return static_cast<unsigned>(it->second.second);
}

// Cursors share the icon table, so a cursor and an icon with the same instance and name get one
// handle.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) { return resource_handle(instance, name); }

BOOL DestroyIcon(HICON icon) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  if (!s.icons.count(reinterpret_cast<std::uintptr_t>(icon))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;  // shared handles stay valid, as for icons loaded from resources
}
