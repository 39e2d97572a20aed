#include "tray/tray_startup.h"

#include <memory>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/log/file.h"
#include "foundation/log/global_log.h"
#include "foundation/util.h"
#include "tray/main_controller.h"
#include "tray/system_event_log.h"

namespace tray {
namespace {

// Held for the life of the process: the mutex goes with it, and the next start becomes the tray.
HANDLE instance_mutex = nullptr;

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

std::wstring module_file_name(HINSTANCE instance) {
  wchar_t path[MAX_PATH + 1] = L"";
  const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
  const std::wstring full(path, length > MAX_PATH ? MAX_PATH : length);
  const auto slash = full.find_last_of(L'\\');
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

}  // namespace

std::wstring tray_mutex_name() { return config::product_name() + L"_tray_mutex"; }
std::wstring tray_window_class_name() { return config::product_name() + L" tray window class"; }

void log_initialize() {
  try {
    const std::wstring logs = config::user_data_folder() + L"Logs";
    util::create_directory(logs, true);
    global_log::add_listener(new replay::log::file(logs + L"\\Tray", 0x100000, 0));
    const std::wstring extra = environment(L"DNV_TRAY_LOG_FILE");
    if (!extra.empty()) {
      global_log::add_listener(new replay::log::file(extra, 0x500000, 1));
      global_log::info("");
      global_log::info("-Started logging for tray w pid %d", static_cast<int>(GetCurrentProcessId()));
      global_log::info("");
    }
  } catch (...) {
    // Whatever kept a log file from opening (a folder that cannot be made, a file another program locks), the
    // lines go to the event log as well, beside the files that did open, and the tray still starts. A failure
    // here too ends the start.
    global_log::add_listener(new Toolkit::system_event_log(config::company_name()));
    global_log::report_exception_w(L"log_initialize() ", global_log::instance());
  }
}

bool is_tray_already_running() {
  instance_mutex = CreateMutexW(nullptr, TRUE, tray_mutex_name().c_str());
  return !instance_mutex || GetLastError() == ERROR_ALREADY_EXISTS;
}

void relay_command_line(const std::wstring& command_line, UINT timeout_ms) {
  global_log::write_w(1, config::product_name() + L" tray is already running");
  if (command_line.empty()) return;
  global_log::write(1, "posting command line to the running instance");
  HWND tray_window = FindWindowW(tray_window_class_name().c_str(), nullptr);
  if (!tray_window) {
    global_log::error_w(L"Unable to find running %s tray window", config::product_name().c_str());
    return;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(tray_window, &pid);
  AllowSetForegroundWindow(pid);
  COPYDATASTRUCT data{};
  data.dwData = 0;
  data.cbData = static_cast<DWORD>(command_line.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(command_line.data());
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(tray_window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL | SMTO_ABORTIFHUNG,
                           timeout_ms, &answer))
    global_log::error("The running tray did not take the command line within %u ms (error %u); it is dropped",
                      timeout_ms, static_cast<unsigned>(GetLastError()));
}

int tray_main(HINSTANCE instance, const std::wstring& command_line) {
  try {
    config::initialize(instance);
  } catch (...) {
    // The branding strings load before the folders are set: the program's own name is read here.
    MessageBoxW(nullptr, L"Important configuration files are missing, please run installer in the repair mode.",
                module_file_name(instance).c_str(), MB_ICONERROR);
    return 1;
  }
  int result = 1;
  try {
    log_initialize();
    const std::wstring line = command_line;
    if (is_tray_already_running()) {
      relay_command_line(line);
    } else {
      // Each read completes a save that an earlier process left unfinished.
      config::product_sys(config::product_sys_cfg_path()).suite_file_name();
      config::suite(config::suite_cfg_path()).product_id();
      main_controller controller(instance, line);
    }
    result = 0;
  } catch (...) {
    global_log::report_exception_w(L"failed to load application: ", global_log::instance());
    MessageBoxW(nullptr, L"Failed to load tray application. Check log files for details.",
                config::product_name().c_str(), MB_ICONERROR);
  }
  try {
    global_log::destroy();
  } catch (...) {
  }
  return result;
}

std::wstring command_line_tail(const std::wstring& full) {
  std::size_t i = 0;
  if (i < full.size() && full[i] == L'"') {
    const auto close = full.find(L'"', 1);
    i = close == std::wstring::npos ? full.size() : close + 1;
  } else {
    while (i < full.size() && full[i] != L' ' && full[i] != L'\t') ++i;
  }
  while (i < full.size() && (full[i] == L' ' || full[i] == L'\t')) ++i;
  return full.substr(i);
}

}  // namespace tray
