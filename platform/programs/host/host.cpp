#include "host.h"

#include <libloaderapi.h>
#include <processenv.h>
#include <windows.h>
#include <winuser.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <iterator>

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

// Marks a WM_COPYDATA as a command line handed over by another start of the host.
constexpr ULONG_PTR handover_tag = 0x554C4831;  // "ULH1"

// How long a later start waits for the running host's window (it may still be making it, or be closing).
constexpr ULONGLONG handover_limit_ms = 60000;
constexpr DWORD handover_answer_ms = 30000;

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
    case WM_COPYDATA: {
      // A later start of this host handing over its command line (only processes of the same user reach this
      // window): the window comes to the front and the line goes to the main window, as its own would have.
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (!data || data->dwData != handover_tag || data->cbData % sizeof(wchar_t) != 0) return FALSE;
      if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
      SetForegroundWindow(window);
      std::wstring line;
      if (data->lpData) line.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
      line = line.substr(0, line.find(L'\0'));
      if (!line.empty() && state.gui) state.gui->handle_command_line(line.c_str());
      return TRUE;
    }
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

// One main window per edition and logon session: the first start holds the session's mutex of its library for
// its whole life. A later start hands its command line to the running host's window and ends; when the running
// host ends before its window could take the line, this start takes the mutex over and shows its own window.
// Answers -1 when this start is to show the window (instance then holds the mutex, or is null when the mutex
// could not be made: the window is shown regardless), otherwise the exit code.
int take_single_instance(htmlayout_product::application& app, const std::wstring& library_name,
                         const std::wstring& arguments, HANDLE& instance) {
  instance = CreateMutexW(nullptr, TRUE, (L"Local\\Ulmaric host " + library_name).c_str());
  if (!instance) {
    std::wcerr << L"cannot make the single-instance mutex of " << library_name << L" (error " << GetLastError()
               << L"); the window is shown regardless\n";
    return -1;
  }
  if (GetLastError() != ERROR_ALREADY_EXISTS) return -1;

  htmlayout_product::gui_interface* gui = app.get_gui_interface();
  const wchar_t* title = gui ? gui->get_title() : nullptr;
  if (!title) return 4;
  const std::wstring own_title = title;
  const ULONGLONG deadline = GetTickCount64() + handover_limit_ms;
  for (;;) {
    if (HWND running = FindWindowW(window_class, own_title.c_str())) {
      DWORD pid = 0;
      GetWindowThreadProcessId(running, &pid);
      AllowSetForegroundWindow(pid);
      COPYDATASTRUCT data{};
      data.dwData = handover_tag;
      data.cbData = static_cast<DWORD>(arguments.size() * sizeof(wchar_t));
      data.lpData = const_cast<wchar_t*>(arguments.data());
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                              handover_answer_ms, &answer) &&
          answer == TRUE)
        return 0;
      // A window that went while the line was on its way belongs to a host that is ending: wait for its end.
      // Any other failure (no answer in time) is not retried, so that a line is never carried out twice.
      const DWORD error = GetLastError();
      if (error != ERROR_INVALID_WINDOW_HANDLE) {
        std::wcerr << L"the running " << own_title << L" window did not take the command line (error " << error
                   << L")\n";
        return 6;
      }
    }
    const DWORD waited = WaitForSingleObject(instance, 100);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return -1;  // the running host has ended
    if (waited == WAIT_FAILED || GetTickCount64() >= deadline) {
      std::wcerr << L"another start of " << own_title << L" runs but shows no window\n";
      return 6;
    }
  }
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

bool is_installer_line(const std::wstring& arguments) {
  static const wchar_t* const switches[] = {
      L"/default", L"/check", L"/import",      L"/uninstall",        L"/support",
      L"/privacy", L"/faq",   L"/collectlogs", L"/stopwatchservice", L"/resetstartcounter"};
  bool installer = false;
  for (size_t start = 0; start <= arguments.size();) {
    const size_t blank = std::min(arguments.find(L' ', start), arguments.size());
    const std::wstring word = arguments.substr(start, blank - start);
    start = blank + 1;
    if (word == L"/scan") return false;
    if (std::find(std::begin(switches), std::end(switches), word) == std::end(switches)) continue;
    installer = true;
    if (word == L"/import") start = std::min(arguments.find(L' ', start), arguments.size()) + 1;
  }
  return installer;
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
    HANDLE instance = nullptr;
    bool shown = false;
    if (commands && commands->execute(arguments.c_str())) {
      code = 0;
    } else if (is_installer_line(arguments)) {
      // An installer runs this line in the middle of an installation: no window, and it learns of the failure.
      std::wcerr << L"the command line was not carried out: " << arguments << L"\n";
      code = command_line_failed;
    } else if ((code = take_single_instance(*app, library_name, arguments, instance)) < 0) {
      shown = true;
      code = show_main_window(*app, GetModuleHandleW(nullptr), arguments);
    }
    shutdown(app);
    // Held until the library has shut down, so that the next window starts after this one's engine client ended.
    if (instance) {
      if (shown) ReleaseMutex(instance);
      CloseHandle(instance);
    }
  }
  FreeLibrary(library);
  return code;
}

}  // namespace platform::programs::host
