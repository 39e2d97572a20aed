// What the controller starts: the common tray, the suite's message program on configuration changes, installer
// packages, and HTML notifications through Notification.dll.
#include <shellapi.h>
#include <shlobj.h>
#include <windows.h>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"
#include "foundation/registry.h"
#include "foundation/unicode/unicode.h"
#include "foundation/util.h"
#include "tray/installer_check.h"
#include "tray/launcher.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"

namespace tray {

namespace {

class config_changed_action : public main_controller::Action {
 public:
  void run(main_controller& c) override { c.on_config_files_changed(); }
};

// On the watcher's thread: only a post, so the message program's state stays the window thread's.
void config_file_changed(const folder_watcher::entry&, ULONG_PTR self) {
  reinterpret_cast<main_controller*>(self)->post(new config_changed_action);
}

bool toolkit_messaging_enabled() {
  config::product p(config::product_cfg_path());
  config::product::lock scope(p);
  return p->m_is_enabled_toolkit_messaging != 0;
}

// The whole file as UTF-8 text, line by line, each line followed by "\n"; throws when it cannot be read.
std::wstring read_template(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw replay::exception_w(L"cannot open the notification template %s", path.c_str());
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  std::string text;
  size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line + "\n";
    start = end + 1;
  }
  return replay::unicode::to_wide(text, CP_UTF8);
}

}  // namespace

void main_controller::start_config_watcher() {
  m_config_watcher = std::make_unique<folder_watcher>();
  m_config_watcher->add(config::suite_cfg_path(), &config_file_changed, reinterpret_cast<ULONG_PTR>(this));
  m_config_watcher->add(config::product_sys_cfg_path(), &config_file_changed, reinterpret_cast<ULONG_PTR>(this));
  m_config_watcher->start();
  // The message program is the suite's: a failure to start it never keeps the tray from starting.
  try {
    if (toolkit_messaging_enabled()) run_suite_message_program();
  } catch (...) {
    global_log::report_exception("run_suite_message_program", global_log::instance());
  }
}

void main_controller::on_config_files_changed() {
  if (toolkit_messaging_enabled()) run_suite_message_program();
}

std::wstring main_controller::check_installer_upgrade() {
  const installer_package package = installer_package_check(L"Installer", m_update_key);
  if (package.refused != m_last_refusal) {
    m_last_refusal = package.refused;
    if (!package.refused.empty()) global_log::error_w(L"Refused installer package %s", package.refused.c_str());
  }
  if (package.path.empty()) {
    m_last_installer_version.clear();  // a package that comes back is announced again
    m_logged_installer_version.clear();
    return {};
  }
  if (package.version != m_last_installer_version) {
    // Logged once per version, also while game mode holds its balloon back (the check runs at every refresh).
    if (package.version != m_logged_installer_version) {
      m_logged_installer_version = package.version;
      std::wstring installed;
      {
        config::suite suite(config::suite_cfg_path());
        installed = suite.version();
      }
      global_log::write_w(
          1, util::format_w(L"Upgrade installation exists: %s > %s", package.version.c_str(), installed.c_str()));
    }
    // Game mode shows no balloon: the version stays unannounced until a balloon has really been shown.
    if (!game_mode() &&
        show_balloon(config::product_name(), shell_text(m_translator.translate(L"TRAYINSTALLTEXT")), NIIF_INFO))
      m_last_installer_version = package.version;
  }
  return package.path;
}

bool main_controller::launch_pending_installer() {
  const std::wstring installer = check_installer_upgrade();
  if (installer.empty()) return false;
  launch_installer(installer, m_update_key);
  return true;
}

bool main_controller::update_via_common_tray() {
  const std::wstring code = m_spyware_edition ? L"DNPRO" : L"KSPRO";
  global_log::info_w(L"Asking the Common Tray to check for updates for product %s", code.c_str());
  std::wstring path;
  try {
    replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + config::company_name(), false);
    path = key.get_string(L"TrayPath");
  } catch (const std::exception& e) {
    global_log::info("Warning: failed to retrieve TrayPath parameter from registry: [%s]", e.what());
    path.clear();
  }
  if (path.empty()) {
    WCHAR folder[MAX_PATH] = L"";
    const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (hr != S_OK) {
      const std::wstring text = util::trim_right(util::system_error_text_w(static_cast<DWORD>(hr)), L"\r\n");
      global_log::error_w(L"Failed get Program Files (x86): %s [0x%0X]", text.c_str(), static_cast<unsigned>(hr));
      return false;
    }
    path = std::wstring(folder) + L"\\" + config::company_name() + L"\\Tray\\UlmaricTray.exe";
  }
  const std::wstring arguments =
      L"/update " + code + L" /lang " + config::product(config::product_cfg_path()).language();
  global_log::info_w(L"Executing [%s] [%s]", path.c_str(), arguments.c_str());
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", path.c_str(), arguments.c_str(), nullptr, SW_SHOWNORMAL));
  if (result > 32) return true;
  // Not a silent success: whoever asked for the product update learns that nothing was started.
  global_log::error_w(L"Failed to start the Common Tray [%s]: %d", path.c_str(), static_cast<int>(result));
  return false;
}

void main_controller::show_html_notification(const std::wstring& message) {
  global_log::info_w(L"notification: %s", shell_text(message).c_str());
  std::wstring text = read_template(m_notification_folder + L"\\tray_notification.html");
  const std::wstring placeholder = L"|MessageText|";
  const auto at = text.find(placeholder);
  if (at == std::wstring::npos) throw replay::exception_w(L"the notification template has no %s", placeholder.c_str());
  text.replace(at, placeholder.size(), message);
  if (!m_notification_library) {
    m_notification_library = LoadLibraryW(m_notification_library_path.c_str());
    if (!m_notification_library)
      throw replay::exception_w(L"cannot load %s (error %u)", m_notification_library_path.c_str(),
                                static_cast<unsigned>(GetLastError()));
  }
  using show_function = int (*)(const wchar_t*, const wchar_t*, const wchar_t*, int);
  const auto show = reinterpret_cast<show_function>(GetProcAddress(m_notification_library, "show_html_notification"));
  if (!show) throw replay::exception_w(L"%s has no show_html_notification", m_notification_library_path.c_str());
  show(text.c_str(), m_notification_folder.c_str(), L"", 10);
}

}  // namespace tray
