// The common tray: one icon and one balloon for an update check.
#include "commontray.h"

#include <platform/screen_link.h>
#include <shellapi.h>
#include <windows.h>
#include <winuser.h>

#include <cwctype>

namespace platform::programs::commontray {

namespace {

constexpr UINT icon_message = WM_USER + 1;
constexpr UINT balloon_ms = 10000;
constexpr UINT_PTR end_timer = 1;

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Codes are short words of letters and digits: nothing else reaches the balloon.
bool is_code(const std::wstring& text) {
  if (text.empty() || text.size() > 16) return false;
  for (wchar_t c : text)
    if (!std::iswalnum(c) || c > 0x7f) return false;
  return true;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if ((msg == icon_message &&
       (lparam == NIN_BALLOONUSERCLICK || lparam == NIN_BALLOONTIMEOUT || lparam == NIN_BALLOONHIDE)) ||
      (msg == WM_TIMER && wparam == end_timer)) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    Shell_NotifyIconW(NIM_DELETE, &data);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

bool parse(const std::vector<std::wstring>& arguments, request& out) {
  if (arguments.size() != 4 || lower(arguments[0]) != L"/update" || lower(arguments[2]) != L"/lang") return false;
  if (!is_code(arguments[1]) || !is_code(arguments[3])) return false;
  out = {arguments[1], arguments[3]};
  return true;
}

int run(const request& r) {
  // The balloon comes at once: the link to the screen is made first, so that the page draws it (a balloon sent
  // while the link still connects would be gone before the page asks for what is shown).
  if (platform::screen_link::enabled()) platform::screen_link::connect();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Ulmaric Common Tray";
  if (!RegisterClassExW(&wc)) return 3;
  HWND hwnd =
      CreateWindowExW(0, wc.lpszClassName, L"Ulmaric Tray", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return 3;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
  data.uCallbackMessage = icon_message;
  data.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));  // the waiting icon
  wcscpy(data.szTip, L"Ulmaric Tray");
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    DestroyWindow(hwnd);
    return 3;
  }
  data.uFlags = NIF_INFO;
  const std::wstring text = L"Checking for updates of " + r.product;
  wcsncpy(data.szInfo, text.c_str(), 255);
  wcscpy(data.szInfoTitle, L"Ulmaric Tray");
  data.uTimeout = balloon_ms;
  data.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &data);
  // The shell may not report the balloon's end (no screen): the program ends after its time in any case.
  SetTimer(hwnd, end_timer, balloon_ms, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace platform::programs::commontray
