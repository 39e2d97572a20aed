#include "host.h"

#include <libloaderapi.h>
#include <processenv.h>
#include <windows.h>
#include <winuser.h>

#include <algorithm>
#include <atomic>
#include <iostream>

#include "ui_library.h"

namespace platform::programs::host {

namespace {

// The size the main window's pages are laid out for (window pixels, frame included).
constexpr LONG comfortable_width = 1100;
constexpr LONG comfortable_height = 900;

const wchar_t window_class[] = L"Ulmaric Host Window";

// What the parent window's procedure needs of the library.
struct window_state {
  htmlayout_product::gui_interface* gui = nullptr;
  HWND view = nullptr;
  htmlayout_product::min_size min{0, 0};
};

window_state state;
std::atomic<HWND> g_parent{nullptr};
std::atomic<bool> g_close_requested{false};

LRESULT CALLBACK parent_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (!state.gui || state.gui->can_close()) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (state.view) MoveWindow(state.view, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, state.min.width);
      info->ptMinTrackSize.y = std::max<LONG>(info->ptMinTrackSize.y, state.min.height);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

std::wstring own_folder() {
  WCHAR path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, n < MAX_PATH ? n : MAX_PATH);
  const auto slash = full.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1);
}

// The main window's part of the run, once the application exists.
int show_main_window(htmlayout_product::application& app, HINSTANCE instance, const std::wstring& arguments) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = parent_procedure;
  wc.hInstance = instance;
  wc.lpszClassName = window_class;
  RegisterClassExW(&wc);
  HWND parent = CreateWindowExW(0, window_class, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (!parent) return 5;

  state.gui = app.get_gui_interface();
  state.view = state.gui ? state.gui->create_view(parent) : nullptr;
  if (!state.view) {
    state.gui = nullptr;
    DestroyWindow(parent);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // the WM_QUIT of our own window
    return 4;
  }
  SetWindowTextW(parent, state.gui->get_title());
  state.min = state.gui->get_min_size();
  // The window opens as large as its pages read well where the desktop has room for it, never smaller than the
  // document's minimum.
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  const LONG room_width = (desktop.right - desktop.left) * 9 / 10;
  const LONG room_height = (desktop.bottom - desktop.top) * 85 / 100;
  const LONG width = std::max<LONG>(state.min.width, std::min<LONG>(comfortable_width, room_width));
  const LONG height = std::max<LONG>(state.min.height, std::min<LONG>(comfortable_height, room_height));
  SetWindowPos(parent, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  GetClientRect(parent, &client);
  MoveWindow(state.view, 0, 0, client.right, client.bottom, TRUE);
  ShowWindow(parent, SW_SHOWNORMAL);
  if (!arguments.empty()) state.gui->handle_command_line(arguments.c_str());
  g_parent = parent;
  if (g_close_requested) PostMessageW(parent, WM_CLOSE, 0, 0);

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  g_parent = nullptr;
  state = window_state();
  return 0;
}

}  // namespace

std::wstring arguments_of(const std::wstring& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  if (i < line.size() && line[i] == L'"') {
    const auto close = line.find(L'"', i + 1);
    i = close == std::wstring::npos ? line.size() : close + 1;
  }
  while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return line.substr(i);
}

void request_close() {
  g_close_requested = true;
  if (HWND parent = g_parent) PostMessageW(parent, WM_CLOSE, 0, 0);
}

int run(const std::wstring& library_name) {
  const std::wstring arguments = arguments_of(GetCommandLineW());
  const std::wstring library_path = own_folder() + library_name;
  HMODULE library = LoadLibraryW(library_path.c_str());
  if (!library) {
    std::wcerr << L"cannot load " << library_path << L" (error " << GetLastError() << L")\n";
    return 2;
  }
  auto create = reinterpret_cast<create_application_function>(GetProcAddress(library, "create_application"));
  auto shutdown = reinterpret_cast<shutdown_application_function>(GetProcAddress(library, "shutdown_application"));
  if (!create || !shutdown) {
    std::wcerr << library_path << L" lacks create_application or shutdown_application\n";
    FreeLibrary(library);
    return 2;
  }

  int code = 3;
  if (htmlayout_product::application* app = create()) {
    htmlayout_product::command_interface* commands = arguments.empty() ? nullptr : app->get_command_interface();
    if (commands && commands->execute(arguments.c_str()))
      code = 0;
    else
      code = show_main_window(*app, GetModuleHandleW(nullptr), arguments);
    shutdown(app);
  }
  FreeLibrary(library);
  return code;
}

}  // namespace platform::programs::host
