// RegisterClassEx and friends: classes are kept per module instance and name (case-insensitive).
#include <errhandlingapi.h>
#include <winerror.h>
#include <winuser.h>

#include <algorithm>

#include "user_state.h"

namespace user = platform::win32::user;

namespace platform::win32::user {

std::shared_ptr<window_class> find_class_locked(LPCWSTR name, HINSTANCE instance) {
  auto& s = state();
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    // An integer atom matches a class of any module instance; the dialog atom is answered by
    // dialog_class_locked before the registered classes are searched.
    if (atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(WC_DIALOG))) return dialog_class_locked();
    for (auto& c : s.classes)
      if (c->atom == atom) return c;
    return nullptr;
  }
  const std::wstring wanted(name);
  std::shared_ptr<window_class> any;
  // For a string name, the class registered by the asked-for instance wins; otherwise the first
  // class with that name from any instance is returned.
  for (auto& c : s.classes) {
    if (!same_name(c->name, wanted)) continue;
    if (c->instance == instance) return c;
    if (!any) any = c;
  }
  // "#32770" falls back to the dialog class only when no registered class uses that name.
  if (!any && same_name(wanted, L"#32770")) return dialog_class_locked();
  return any;
}

}  // namespace platform::win32::user

namespace {

ATOM register_class(const std::wstring& name, UINT style, WNDPROC proc, int cls_extra, int wnd_extra,
                    HINSTANCE instance, HICON icon, HCURSOR cursor, HBRUSH background, const std::wstring& menu,
                    HICON icon_small) {
  // The name must be 1 to 256 characters and a window procedure is required; negative extra sizes
  // and more than 40000 window extra bytes are refused.
  if (name.empty() || name.size() > 256 || !proc || cls_extra < 0 || wnd_extra < 0 || wnd_extra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& s = user::state();
  std::lock_guard guard(s.m);
  // Duplicates are refused only within one instance. Two instances may register the same name, and
  // find_class_locked then prefers the caller's own.
  for (auto& c : s.classes) {
    if (c->instance == instance && user::same_name(c->name, name)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  // Atoms come from a counter that only grows, and unregistering gives none back, so registration
  // fails for good once it reaches 0xFFFF.
  if (s.next_atom == 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto c = std::make_shared<user::window_class>();
  c->name = name;
  c->atom = s.next_atom++;
  c->instance = instance;
  c->style = style;
  c->proc = proc;
  c->cls_extra = cls_extra;
  c->wnd_extra = wnd_extra;
  c->icon = icon;
  c->icon_small = icon_small;
  c->cursor = cursor;
  c->background = background;
  c->menu_name = menu;
  s.classes.push_back(c);
  return c->atom;
}

// A menu given as an integer resource id becomes an empty string, which GetClassInfoExW later
// reports as a null menu name.
std::wstring menu_text(LPCWSTR menu) { return menu && !IS_INTRESOURCE(menu) ? std::wstring(menu) : std::wstring(); }

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* c) {
  // cbSize must match exactly, and a class name given as an integer atom is refused, since
  // registration needs a real string.
  if (!c || c->cbSize != sizeof(WNDCLASSEXW) || !c->lpszClassName || IS_INTRESOURCE(c->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return register_class(c->lpszClassName, c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance,
                        c->hIcon, c->hCursor, c->hbrBackground, menu_text(c->lpszMenuName), c->hIconSm);
}

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
  if (!c || c->cbSize != sizeof(WNDCLASSEXA) || !c->lpszClassName || IS_INTRESOURCE(c->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring menu =
      c->lpszMenuName && !IS_INTRESOURCE(c->lpszMenuName) ? user::widen_bytes(c->lpszMenuName) : std::wstring();
  // Narrow names are widened before the shared path, so duplicate checks and lookups always
  // compare wide strings.
  return register_class(user::widen_bytes(c->lpszClassName), c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra,
                        c->hInstance, c->hIcon, c->hCursor, c->hbrBackground, menu, c->hIcon);
}

ATOM RegisterClassW(const WNDCLASSW* c) {
  if (!c || !c->lpszClassName || IS_INTRESOURCE(c->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // WNDCLASSW has no small icon, so none is stored.
  return register_class(c->lpszClassName, c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance,
                        c->hIcon, c->hCursor, c->hbrBackground, menu_text(c->lpszMenuName), nullptr);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  for (auto it = s.classes.begin(); it != s.classes.end(); ++it) {
    auto& c = *it;
    // Unlike lookup, the instance must match exactly here; a class of another instance with the
    // same name is never removed.
    const bool match = IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                            : name && user::same_name(c->name, name);
    if (!match || c->instance != instance) continue;
    // A class still used by live windows stays registered.
    if (c->windows > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
    // The loop returns at once because erase invalidates the iterator.
    s.classes.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = user::state();
  std::lock_guard guard(s.m);
  // Uses the same instance preference and dialog fallback as window creation lookups.
  auto c = user::find_class_locked(name, instance);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->cbSize = sizeof(WNDCLASSEXW);
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = c->cls_extra;
  out->cbWndExtra = c->wnd_extra;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  // An empty menu name comes back as null rather than as a pointer to an empty string.
  out->lpszMenuName = c->menu_name.empty() ? nullptr : c->menu_name.c_str();
  out->lpszClassName = c->name.c_str();  // lives as long as the class
  out->hIconSm = c->icon_small;
  // The atom serves as the nonzero success value.
  return static_cast<BOOL>(c->atom);
}

namespace {

// Shared by the get and set entry points: a null value only reads, while a non-null value stores
// it. Both return the previous value. The change is made on the class, so every window of that
// class sees it.
ULONG_PTR class_long(HWND h, int index, const LONG_PTR* value) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto& c = *w->cls;
  // Handle and procedure fields are pointers and need reinterpret_cast, while the style is an
  // integer and needs static_cast; if constexpr picks the right cast per field.
  auto swap = [&](auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    const auto old = field;
    if (value) {
      if constexpr (std::is_pointer_v<T>)
        field = reinterpret_cast<T>(*value);
      else
        field = static_cast<T>(*value);
    }
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<ULONG_PTR>(old);
    else
      return static_cast<ULONG_PTR>(old);
  };
  switch (index) {
    case GCL_STYLE:
      return swap(c.style);
    case GCLP_WNDPROC:
      return swap(c.proc);
    case GCLP_HICON:
      return swap(c.icon);
    case GCLP_HICONSM:
      return swap(c.icon_small);
    case GCLP_HCURSOR:
      return swap(c.cursor);
    case GCLP_HBRBACKGROUND:
      return swap(c.background);
    // Class extra bytes and other indexes are not kept here, so they fail with 0.
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

}  // namespace

ULONG_PTR GetClassLongPtrW(HWND h, int index) { return class_long(h, index, nullptr); }

ULONG_PTR SetClassLongPtrW(HWND h, int index, LONG_PTR value) { return class_long(h, index, &value); }

int GetClassNameW(HWND h, LPWSTR buffer, int size) {
  std::wstring name;
  // A window of another process is answered from the class name cached when it was listed.
  if (auto r = user::remote_info(h)) {
    name = r->cls;
  } else {
    auto w = user::find(h);
    // An unknown handle returns 0 without setting a last error here.
    if (!w) return 0;
    name = w->cls->name;
  }
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The result excludes the terminator and is truncated to fit. For example, "Edit" with size 3
  // copies "Ed" and returns 2.
  const auto n = std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1));
  std::copy_n(name.begin(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}
