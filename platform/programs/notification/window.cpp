// NotificationWindow.exe: one HTML notification on the screen for its time.
#include <fileapi.h>
#include <handleapi.h>
#include <htmlayout.h>
#include <windows.h>
#include <winuser.h>

#include <string>
#include <vector>

#include "notification.h"

namespace platform::programs::notification {

namespace {

// Id of the only timer; window_proc destroys the window only on this id.
constexpr UINT_PTR close_timer = 1;
constexpr int margin = 12;
// A fixed allowance for the taskbar below the window; the taskbar's real size is not measured.
constexpr int taskbar_height = 40;

// Folder that relative addresses are resolved against, set by run_window without trailing
// separators and read by on_notify.
std::wstring g_folder;

// Reads the whole file in 8 KB pieces; answers false only when the file cannot be opened, so an
// empty file answers true with no bytes, which the callers treat as a failure.
bool read_file(const std::wstring& path, std::vector<BYTE>& bytes) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BYTE buffer[8192];
  DWORD got = 0;
  bytes.clear();
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  CloseHandle(file);
  return true;
}

// Only plain relative addresses inside the folder: no scheme, no root, no way up.
bool inside_folder(const std::wstring& uri) {
  // A colon anywhere rules out schemes such as http: and drive letters such as C:, and a leading
  // slash or backslash rules out rooted paths.
  if (uri.empty() || uri.find(L':') != std::wstring::npos || uri[0] == L'/' || uri[0] == L'\\') return false;
  size_t start = 0;
  // Checks each segment between separators; for "img/../x" the segments are "img", "..", "x" and
  // the address is rejected at "..". The loop ends once start has passed size().
  while (start <= uri.size()) {
    const auto end = std::min(uri.find_first_of(L"/\\", start), uri.size());
    if (uri.compare(start, end - start, L"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// The HTML engine's callback; only data-load requests are handled, each answered from g_folder or
// discarded.
LRESULT CALLBACK on_notify(UINT, WPARAM, LPARAM lparam, LPVOID param) {
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  if (!header || header->code != HLN_LOAD_DATA) return 0;
  auto* request = reinterpret_cast<LPNMHL_LOAD_DATA>(header);
  if (!request->uri || !inside_folder(request->uri)) return LOAD_DISCARD;
  std::wstring relative = request->uri;
  // Forward slashes become backslashes before the address is appended to the Windows folder.
  for (auto& c : relative)
    if (c == L'/') c = L'\\';
  std::vector<BYTE> bytes;
  if (!read_file(g_folder + L"\\" + relative, bytes) || bytes.empty()) return LOAD_DISCARD;
  // Hands the bytes to the engine under the requested address; param is the window given to
  // HTMLayoutSetCallback.
  HTMLayoutDataReady(static_cast<HWND>(param), request->uri, bytes.data(), static_cast<DWORD>(bytes.size()));
  return LOAD_OK;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // A click anywhere dismisses the notification, whatever element of the document it falls on.
  if (msg == WM_LBUTTONUP) {
    // Destroying the window sends WM_DESTROY, which ends the message loop.
    DestroyWindow(hwnd);
    return 0;
  }
  BOOL handled = FALSE;
  // The HTML engine gets every other message first; only what it leaves unhandled reaches the
  // switch.
  const LRESULT result = HTMLayoutProcND(hwnd, msg, wparam, lparam, &handled);
  if (handled) return result;
  switch (msg) {
    case WM_TIMER:
      if (wparam == close_timer) DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW answer 0, ending the loop in run_window, which then returns 0.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

}  // namespace

// Reads and deletes the file, then creates the window, loads the document, sizes the window to the
// document, places it at the lower right, starts the close timer and runs the message loop until
// the window is gone.
int run_window(int seconds, const std::wstring& folder, const std::wstring& file, const std::wstring& title) {
  std::vector<BYTE> html;
  const bool read = read_file(file, html);
  DeleteFileW(file.c_str());  // the text was the caller's to give once
  // The file was deleted before this check, so an unreadable or empty one does not stay behind
  // either.
  if (!read || html.empty()) return 2;
  // Trailing separators are removed so that on_notify joins the folder and address with exactly
  // one backslash.
  g_folder = folder;
  while (!g_folder.empty() && (g_folder.back() == L'\\' || g_folder.back() == L'/')) g_folder.pop_back();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = window_class;
  if (!RegisterClassExW(&wc)) return 3;
  // WS_EX_TOOLWINDOW keeps the window off the taskbar and WS_EX_TOPMOST keeps it above other
  // windows; the 320 by 120 size lasts only until the document is measured.
  HWND hwnd =
      CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, window_class, title.empty() ? L"Notification" : title.c_str(),
                      WS_POPUP | WS_BORDER, 0, 0, 320, 120, nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return 3;
  // The callback is set before loading so that the document's style sheets and images are
  // requested through on_notify.
  HTMLayoutSetCallback(hwnd, &on_notify, hwnd);
  if (!HTMLayoutLoadHtml(hwnd, html.data(), static_cast<UINT>(html.size()))) {
    DestroyWindow(hwnd);
    return 3;
  }
  // The document's minimal width, then its minimal height at that width, give the client area.
  const int width = static_cast<int>(HTMLayoutGetMinWidth(hwnd));
  const int height = static_cast<int>(HTMLayoutGetMinHeight(hwnd, static_cast<UINT>(width)));
  RECT window{}, client{}, desktop{};
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  GetWindowRect(GetDesktopWindow(), &desktop);
  // Adds the frame, the window's size less its client size; a client 300 wide inside a frame 2
  // wide in all gives 302.
  const int full_width = width + (window.right - window.left) - (client.right - client.left);
  const int full_height = height + (window.bottom - window.top) - (client.bottom - client.top);
  // On a 1920 by 1080 desktop a 302 by 122 window gets left 1920 - 12 - 302 = 1606 and top 1080 -
  // 40 - 12 - 122 = 906.
  const int left = desktop.right - margin - full_width;
  const int top = desktop.bottom - taskbar_height - margin - full_height;
  MoveWindow(hwnd, left, top, full_width, full_height, TRUE);
  // Shown without activation, so the focus stays where it was.
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  // Seconds of 0 or fewer fall back to default_seconds; 5 gives 5000 ms.
  SetTimer(hwnd, close_timer, static_cast<UINT>((seconds > 0 ? seconds : default_seconds) * 1000), nullptr);
  MSG m;
  // GetMessageW answers 0 after PostQuitMessage and -1 on error; either ends the loop.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace platform::programs::notification
