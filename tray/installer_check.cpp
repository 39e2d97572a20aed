// The installer check and the package version readers.
#include "tray/installer_check.h"

#include <msiquery.h>
#include <platform/package_signature.h>
#include <windows.h>
#include <winver.h>

#include <cwchar>
#include <cwctype>
#include <list>
#include <map>
#include <mutex>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"
#include "foundation/unicode/unicode.h"
#include "tray/launcher.h"

namespace tray {

namespace {

std::wstring upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// Closes an installer handle when it goes.
struct msi_handle {
  MSIHANDLE h = 0;
  ~msi_handle() { MsiCloseHandle(h); }
};

void check(UINT result, const wchar_t* call, const std::wstring& path) {
  if (result != ERROR_SUCCESS)
    throw replay::exception_w(L"Windows Installer: %s failed for [%s] (error %u)", call, path.c_str(),
                              static_cast<unsigned>(result));
}

}  // namespace

std::wstring trim_version(const std::wstring& text) {
  const wchar_t* blanks = L" \t\f\v\n\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<long> version_components(const std::wstring& version) {
  std::vector<long> out;
  size_t start = 0;
  while (start <= version.size()) {
    const auto end = std::min(version.find_first_of(L".,", start), version.size());
    if (end > start) {
      const std::wstring component = version.substr(start, end - start);
      out.push_back(std::wcstol(component.c_str(), nullptr, 10));
    }
    start = end + 1;
  }
  return out;
}

bool installer_version_newer(const std::wstring& installed, const std::wstring& package) {
  const auto a = version_components(installed);
  const auto b = version_components(package);
  // A component one version lacks counts as 0: 3.8.211.2 is a later build than 3.8.211.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const long x = i < a.size() ? a[i] : 0;
    const long y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

std::wstring msi_product_version(const std::wstring& path) {
  msi_handle db, view, record;
  check(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &db.h), L"OpenDatabase", path);
  check(MsiDatabaseOpenViewW(db.h, L"SELECT * FROM Property WHERE Property = 'ProductVersion'", &view.h), L"OpenView",
        path);
  check(MsiViewExecute(view.h, 0), L"Execute", path);
  check(MsiViewFetch(view.h, &record.h), L"Fetch", path);
  DWORD size = 0;
  std::wstring value(1, L'\0');
  UINT r = MsiRecordGetStringW(record.h, 2, value.data(), &size);
  if (r == ERROR_MORE_DATA || r == ERROR_SUCCESS) {
    value.assign(size + 1, L'\0');
    ++size;
    r = MsiRecordGetStringW(record.h, 2, value.data(), &size);
  }
  check(r, L"StringData", path);
  value.resize(size);
  return trim_version(value);
}

std::wstring exe_product_version(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  struct translation {
    WORD language, code_page;
  };
  translation* translations = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translations), &length) ||
      length < sizeof(translation))
    return {};
  wchar_t name[64];
  std::swprintf(name, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", translations[0].language,
                translations[0].code_page);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(block.data(), name, reinterpret_cast<LPVOID*>(&value), &length) || !value) return {};
  return trim_version(std::wstring(value, length > 0 ? length - 1 : 0));
}

std::wstring installer_refusal(const std::wstring& path, const std::wstring& update_key) {
  const auto verdict = platform::signing::verify_package(path, update_key);
  if (verdict == platform::signing::verdict::verified) return {};
  return replay::unicode::to_wide(platform::signing::describe(verdict), CP_UTF8);
}

namespace {

// Size and times of a file (all zero when it is not there).
std::wstring file_stamp(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return L"-";
  wchar_t text[160];
  std::swprintf(text, 160, L"%lu.%lu/%lu.%lu/%lu.%lu", static_cast<unsigned long>(data.nFileSizeHigh),
                static_cast<unsigned long>(data.nFileSizeLow),
                static_cast<unsigned long>(data.ftLastWriteTime.dwHighDateTime),
                static_cast<unsigned long>(data.ftLastWriteTime.dwLowDateTime),
                static_cast<unsigned long>(data.ftCreationTime.dwHighDateTime),
                static_cast<unsigned long>(data.ftCreationTime.dwLowDateTime));
  return text;
}

// The check runs at every refresh of the icon (update progress included): a package whose file, signature and
// key are as they were at the last check keeps that check's answer rather than being read whole again. Opening a
// package always checks it afresh.
std::wstring cached_refusal(const std::wstring& path, const std::wstring& update_key) {
  static std::mutex lock;
  static std::map<std::wstring, std::pair<std::wstring, std::wstring>> answers;  // by path: stamps, refusal
  const std::wstring stamps = file_stamp(path) + L"|" + file_stamp(platform::signing::signature_path(path)) + L"|" +
                              file_stamp(update_key) + L"|" + update_key;
  {
    std::lock_guard guard(lock);
    const auto it = answers.find(path);
    if (it != answers.end() && it->second.first == stamps) return it->second.second;
  }
  std::wstring refusal = installer_refusal(path, update_key);
  std::lock_guard guard(lock);
  answers[path] = {stamps, refusal};
  return refusal;
}

}  // namespace

installer_package installer_package_check(const std::wstring& name, const std::wstring& update_key) {
  try {
    std::list<config::update_impl> items;
    std::wstring installed;
    {
      config::suite suite(config::suite_cfg_path());
      config::suite::lock scope(suite);
      items = suite->m_update_paths;
      installed = suite->m_version;
    }
    installed = trim_version(installed);
    for (const auto& item : items) {
      if (item.m_name != name) continue;
      if (item.m_update_type != 1) return {};
      std::wstring path = item.m_local;
      if (path.find(L'\\') == std::wstring::npos) path = config::common_data_folder() + path;
      // Only proves that the file is there and readable.
      HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return {};
      CloseHandle(file);
      // Nothing of an unsigned file is read further, its version included.
      const std::wstring refusal = cached_refusal(path, update_key);
      if (!refusal.empty()) return {L"", L"", L"[" + path + L"]: " + refusal};
      const auto dot = path.rfind(L'.');
      const std::wstring extension = dot == std::wstring::npos ? std::wstring() : upper(path.substr(dot + 1));
      std::wstring version;
      if (extension == L"MSI")
        version = msi_product_version(path);
      else if (extension == L"EXE")
        version = exe_product_version(path);
      if (installer_version_newer(installed, version)) return {path, version, {}};
    }
  } catch (...) {
    global_log::report_exception("checking for installation file", global_log::instance());
  }
  return {};
}

bool launch_installer(const std::wstring& path, const std::wstring& update_key) {
  const std::wstring refusal = installer_refusal(path, update_key);
  if (!refusal.empty()) {
    global_log::error_w(L"Refused installer package [%s]: %s", path.c_str(), refusal.c_str());
    return false;
  }
  try {
    run_elevated(path, L"");
    return true;
  } catch (const replay::exception_w& e) {
    global_log::write_w(3, e.message_w());
  }
  return false;
}

}  // namespace tray
