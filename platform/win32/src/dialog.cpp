// Dialogs without templates: a window of the dialog class whose dialog procedure sees WM_INITDIALOG with the
// creation parameter; DialogBoxParamW runs its own loop until EndDialog.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winuser.h>

#include "user_state.h"

namespace user = platform::win32::user;

namespace {

// Passed as the creation parameter, so WM_NCCREATE can install the dialog procedure before any
// later message reaches it.
struct dialog_creation {
  DLGPROC proc;
};

bool answers_directly(UINT msg) {
  // Messages whose answer is the dialog procedure's own result instead of DWLP_MSGRESULT.
  return msg == WM_INITDIALOG || (msg >= 0x0132 && msg <= 0x0138) /* WM_CTLCOLOR... */ || msg == 0x0037 ||
         msg == 0x0039 || msg == 0x002E || msg == 0x002F;
}

// Returns the window only if WM_NCCREATE marked it as a dialog; any other handle gives null.
std::shared_ptr<user::window> dialog_window(HWND h) {
  auto& s = user::state();
  std::lock_guard guard(s.m);
  auto w = user::find_locked(h);
  return w && w->dialog ? w : nullptr;
}

// The dialog class is registered first under the state lock, because CreateWindowExW with
// WC_DIALOG looks it up. If the dialog procedure destroys the window during WM_INITDIALOG, the
// result is null.
HWND create_dialog(HINSTANCE instance, HWND owner, DLGPROC proc, LPARAM param, DWORD style) {
  dialog_creation creation{proc};
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    user::dialog_class_locked();
  }
  HWND h = CreateWindowExW(WS_EX_DLGMODALFRAME, WC_DIALOG, L"", style, CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, owner,
                           nullptr, instance, &creation);
  if (!h) return nullptr;
  SendMessageW(h, WM_INITDIALOG, 0, param);
  return IsWindow(h) ? h : nullptr;
}

}  // namespace

namespace platform::win32::user {

std::shared_ptr<window_class> dialog_class_locked() {
  auto& s = state();
  // The caller holds state().m. WC_DIALOG is an integer atom in pointer form, so the class is
  // found by atom; the first call creates it and later calls return that same class.
  const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(WC_DIALOG));
  for (auto& c : s.classes)
    if (c->atom == atom) return c;
  auto c = std::make_shared<window_class>();
  c->name = L"#32770";
  c->atom = atom;
  c->style = CS_SAVEBITS | CS_DBLCLKS;
  c->proc = dialog_window_procedure;
  c->wnd_extra = DLGWINDOWEXTRA;
  s.classes.push_back(c);
  return c;
}

LRESULT CALLBACK dialog_window_procedure(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE marks the window as a dialog and stores the procedure from dialog_creation. A
  // window made without that parameter gets no procedure and falls through to the default handling
  // below.
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    const auto* creation = cs ? static_cast<const dialog_creation*>(cs->lpCreateParams) : nullptr;
    {
      auto& s = state();
      std::lock_guard guard(s.m);
      if (auto w = find_locked(h)) w->dialog = true;
    }
    if (creation) SetWindowLongPtrW(h, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(creation->proc));
    return DefWindowProcW(h, msg, wp, lp);
  }
  const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(h, DWLP_DLGPROC));
  // A nonzero return means the dialog procedure handled the message. Most messages then answer
  // with DWLP_MSGRESULT, which cannot be read once the procedure has destroyed the window, so 0 is
  // returned in that case.
  const INT_PTR handled = proc ? proc(h, msg, wp, lp) : 0;
  if (handled) {
    if (answers_directly(msg)) return handled;
    return IsWindow(h) ? GetWindowLongPtrW(h, DWLP_MSGRESULT) : 0;
  }
  switch (msg) {
    case WM_CLOSE:
      // An unhandled WM_CLOSE becomes a posted IDCANCEL command instead of destroying the window,
      // so the dialog procedure decides whether the dialog ends.
      PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
      return 0;
    case WM_INITDIALOG:
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace platform::win32::user

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR, HWND owner, DLGPROC proc, LPARAM param) {
  return create_dialog(instance, owner, proc, param, WS_POPUP | WS_CAPTION | WS_SYSMENU);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR, HWND owner, DLGPROC proc, LPARAM param) {
  HWND h = create_dialog(instance, owner, proc, param, WS_POPUP | WS_CAPTION | WS_SYSMENU);
  if (!h) return -1;
  // The owner is disabled only if it was enabled, and only then re-enabled.
  const bool disable_owner = owner && IsWindowEnabled(owner);
  if (disable_owner) EnableWindow(owner, FALSE);
  // Reads the flag and result set by EndDialog. A window that no longer exists counts as ended,
  // and the result keeps whatever value was last read.
  auto ended = [h](INT_PTR* result) {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    auto w = user::find_locked(h);
    if (!w) return true;
    *result = w->dialog_result;
    return w->dialog_ended;
  };
  INT_PTR result = 0;
  // A dialog that called EndDialog during WM_INITDIALOG is never shown.
  if (!ended(&result)) ShowWindow(h, SW_SHOW);
  while (!ended(&result)) {
    MSG m;
    const BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r == 0) {
      PostQuitMessage(static_cast<int>(m.wParam));  // the loop of the caller must see it too
      break;
    }
    // An error from GetMessageW ends the loop, and the result last read is returned.
    if (r == -1) break;
    if (!IsDialogMessageW(h, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  if (disable_owner) EnableWindow(owner, TRUE);
  if (IsWindow(h)) DestroyWindow(h);
  return result;
}

BOOL EndDialog(HWND h, INT_PTR result) {
  auto w = dialog_window(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    w->dialog_ended = true;
    w->dialog_result = result;
  }
  // Only hides the window. The modal loop destroys it once it sees the flag, while a modeless
  // dialog stays alive, hidden.
  ShowWindow(h, SW_HIDE);
  PostMessageW(h, WM_NULL, 0, 0);  // wakes a modal loop waiting in GetMessageW
  return TRUE;
}

BOOL IsDialogMessageW(HWND dialog, LPMSG m) {
  if (!dialog || !m || !dialog_window(dialog)) return FALSE;
  if (m->hwnd != dialog && !IsChild(dialog, m->hwnd)) return FALSE;
  // Enter and Escape pressed in the dialog or a child become IDOK and IDCANCEL commands, with the
  // receiving window as lParam.
  if (m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE)) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(m->wParam == VK_RETURN ? IDOK : IDCANCEL, 0),
                 reinterpret_cast<LPARAM>(m->hwnd));
    return TRUE;
  }
  // Every other message for the dialog or a child is dispatched here and reported as handled, so
  // the caller must not dispatch it again.
  DispatchMessageW(m);
  return TRUE;
}
