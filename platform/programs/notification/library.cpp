// Notification.dll: hands the notification to the window program beside the library.
#include <dlfcn.h>
#include <fileapi.h>
#include <handleapi.h>
#include <platform/paths.h>
#include <processthreadsapi.h>
#include <windows.h>

#include <fstream>
#include <random>
#include <string>

#include "notification.h"
#include "process_start.h"
#include "utf8_text.h"

namespace {

// The Windows folder of this library, with its backslash; empty when it cannot be told.
std::wstring own_folder() {
  Dl_info info{};
  // Looks up the module containing this function's own address, so the path found is this
  // library's and not the calling program's.
  if (!::dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname) return {};
  const auto windows = platform::paths::to_windows(std::filesystem::path(info.dli_fname));
  if (!windows) return {};
  // Keeps everything up to and including the last backslash; with no backslash rfind gives npos,
  // npos + 1 wraps to 0, and the result is empty.
  return windows->substr(0, windows->rfind(L'\\') + 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int show_html_notification(const wchar_t* html, const wchar_t* folder,
                                                                             const wchar_t* title, int seconds) {
  using namespace platform::programs::notification;
  if (!html || !folder) return 0;
  const std::wstring program = own_folder() + window_program;
  WCHAR temp[MAX_PATH] = L"";
  // Equal lengths mean own_folder gave nothing, so there is no folder to start the window program
  // from.
  if (program.size() == std::wstring(window_program).size() || !GetTempPathW(MAX_PATH, temp)) return 0;
  std::random_device random;
  // The process id plus a random number keep the files of callers in one process or in several
  // from colliding.
  const std::wstring file = std::wstring(temp) + L"notification-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(random()) + L".html";
  const auto host = platform::paths::to_host(file).host;
  if (host.empty()) return 0;
  {
    // The inner scope closes and flushes the file before the window program is started and reads
    // it.
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << platform::win32::to_utf8(html);
    if (!out) return 0;
  }
  std::wstring line = platform::win32::quote_argument(program) + L" " +
                      std::to_wstring(seconds > 0 ? seconds : default_seconds) + L" " +
                      platform::win32::quote_argument(folder) + L" " + platform::win32::quote_argument(file);
  if (title && *title) line += L" " + platform::win32::quote_argument(title);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // When the start fails the file is removed, since no program will read and delete it.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::error_code ignored;
    std::filesystem::remove(host, ignored);
    return 0;
  }
  // Both handles are closed at once: the call does not wait for the window, which then runs by
  // itself.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}
