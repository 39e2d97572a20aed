// The installer check and the package version readers.
#include "tray/installer_check.h"

#include <msiquery.h>
#include <platform/file_stamp.h>
#include <platform/package_signature.h>
#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/files.h"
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

// A small file's bytes (a signature, a key); nullopt when it cannot be read or is larger than a key file can be.
std::optional<std::string> small_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes(4097, '\0');
  DWORD got = 0, total = 0;
  while (total < bytes.size() &&
         ReadFile(file, bytes.data() + total, static_cast<DWORD>(bytes.size() - total), &got, nullptr) && got > 0)
    total += got;
  CloseHandle(file);
  if (total == bytes.size()) return std::nullopt;
  bytes.resize(total);
  return bytes;
}

// One package's last answer and what it was given for.
struct checked_package {
  platform::files::file_probe probe;
  std::optional<platform::files::snapshot> seen;  // the package and its folder, taken before it was read
  std::optional<std::string> signature, key;
  std::wstring key_path, refusal;
};

// The check runs at every refresh of the icon (update progress included): a package keeps its last answer, rather
// than being read whole again, while the signature's and the key's bytes are as they were and the package is the
// same file, unchanged since (device, inode, size and times, its folder's too). Times only tell a change when it
// came later than a tick of the file system's clock after them: a package whose stamps were that recent when it was
// read is read again at the next check. Opening a package always checks it afresh.
std::wstring cached_refusal(const std::wstring& path, const std::wstring& update_key) {
  static std::mutex lock;
  static std::map<std::wstring, checked_package> answers;  // by path
  checked_package now;
  now.signature = small_file(platform::signing::signature_path(path));
  now.key = small_file(update_key);
  now.key_path = update_key;
  {
    std::lock_guard guard(lock);
    const auto it = answers.find(path);
    if (it != answers.end()) {
      const checked_package& last = it->second;
      if (last.seen && last.seen->settled && last.signature == now.signature && last.key == now.key &&
          last.key_path == now.key_path && last.probe.check() == last.seen)
        return last.refusal;
      now.probe = last.probe;
    } else {
      now.probe = platform::files::file_probe(path);
    }
  }
  now.seen = now.probe.check();
  now.refusal = installer_refusal(path, update_key);
  const std::wstring refusal = now.refusal;
  std::lock_guard guard(lock);
  answers[path] = std::move(now);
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

namespace {

// Earlier openings whose copies stay: an installer started from one may still be reading it.
constexpr unsigned long kept_earlier_copies = 2;

// The user's own folder of checked package copies, one numbered folder per opening, in the user's temporary folder.
std::wstring copies_folder() {
  wchar_t temp[MAX_PATH + 1] = L"";
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) throw replay::exception_w(L"the temporary folder is not known");
  return std::wstring(temp, length) + config::company_name() + L" Installer\\";
}

// The numbers of the folders in `folder` that are named by one.
std::vector<unsigned long> numbered_folders(const std::wstring& folder) {
  std::vector<unsigned long> numbers;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return numbers;
  do {
    const std::wstring name = data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !name.empty() && name.size() <= 9 &&
        name.find_first_not_of(L"0123456789") == std::wstring::npos)
      numbers.push_back(std::wcstoul(name.c_str(), nullptr, 10));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// One opening's folder and its files (it holds nothing else); failures leave what cannot go.
void remove_copy(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// A new folder, the user's only, for this opening's copy; the copies of all but the last few openings go.
std::wstring new_copy_folder() {
  const std::wstring base = copies_folder();
  CreateDirectoryW(base.c_str(), replay::owner_only_access());  // an existing one stays
  const auto numbers = numbered_folders(base);
  unsigned long next = numbers.empty() ? 1 : numbers.back() + 1;
  for (const unsigned long n : numbers)
    if (n + kept_earlier_copies < next) remove_copy(base + std::to_wstring(n) + L"\\");
  for (;; ++next) {
    const std::wstring folder = base + std::to_wstring(next) + L"\\";
    if (CreateDirectoryW(folder.c_str(), replay::owner_only_access())) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      throw replay::exception_w(L"cannot make the folder %s (error %u)", folder.c_str(),
                                static_cast<unsigned>(GetLastError()));
  }
}

}  // namespace

bool launch_installer(const std::wstring& path, const std::wstring& update_key) {
  // The installer opens the package by its name in a process of its own: it is handed a copy in a folder of the
  // user's own, made from the very bytes the signature was checked over, which the package's folder cannot reach.
  // The user's other programs can: the signature goes beside the copy, and the installer, which runs with an
  // administrator's rights, checks it again over what it reads and refuses what does not verify.
  std::wstring copy;
  auto verdict = platform::signing::verdict::unreadable;
  try {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const std::wstring folder = new_copy_folder();
    copy = folder + path.substr(path.find_last_of(L"\\/") + 1);
    verdict = platform::signing::verify_into_copy(path, update_key, copy);
    if (verdict != platform::signing::verdict::verified) remove_copy(folder);
  } catch (const std::exception& e) {
    global_log::error_w(L"Failed to copy installer package [%s]: %s", path.c_str(),
                        replay::unicode::to_wide(e.what(), CP_UTF8).c_str());
    return false;
  }
  if (verdict != platform::signing::verdict::verified) {
    global_log::error_w(L"Refused installer package [%s]: %s", path.c_str(),
                        replay::unicode::to_wide(platform::signing::describe(verdict), CP_UTF8).c_str());
    return false;
  }
  global_log::info_w(L"Opening the checked copy [%s] of installer package [%s]", copy.c_str(), path.c_str());
  try {
    run_elevated(copy, L"");
    return true;
  } catch (const replay::exception_w& e) {
    global_log::write_w(3, e.message_w());
  }
  return false;
}

}  // namespace tray
