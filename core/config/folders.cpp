// Product strings and data folders.
#include "core/config/folders.h"

#include <shlobj.h>

#include <cstdlib>
#include <mutex>

#include "foundation/crash_dump.h"
#include "foundation/exception.h"
#include "foundation/unicode/unicode.h"
#include "foundation/util.h"

namespace config {

namespace {

// company and product are filled by initialize. The other members are filled by init. Every read
// goes through get under values_lock.
struct strings {
  std::wstring company, product, module_folder, module_file, user_data, common_data;
};

std::mutex values_lock;
strings values;

// Copies the member while holding the lock, so a concurrent init cannot change the string while it
// is being read.
template <class Member>
std::wstring get(Member member) {
  std::lock_guard guard(values_lock);
  return values.*member;
}

}  // namespace

std::wstring load_resource_string(UINT id, HMODULE module) {
  WCHAR buffer[260] = {};
  if (LoadStringW(module, id, buffer, 260) == 0) throw replay::exception("resource string %d is not found", int(id));
  return buffer;
}

// The names must be stored before init runs, because init builds both data folders from them.
// Calling init alone leaves those folder names without the company and product parts.
void initialize(HMODULE module) {
  std::wstring company = load_resource_string(2001, module);
  std::wstring product = load_resource_string(2002, module);
  {
    std::lock_guard guard(values_lock);
    values.company = std::move(company);
    values.product = std::move(product);
  }
  init(module);
}

void init(HMODULE module) {
  WCHAR path[MAX_PATH + 1] = {};
  // When module is nullptr this is the executable's own path. A longer path is cut to MAX_PATH
  // characters, which is why the length is clamped.
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0) throw replay::exception_w(L"Error. config::init. GetModuleFileName return 0.");
  const std::wstring module_path(path, std::min<DWORD>(length, MAX_PATH));
  const auto slash = module_path.find_last_of(L'\\');
  // The folder keeps its trailing backslash. For example, "C:\\App\\run.exe" gives folder
  // "C:\\App\\" and file "run.exe".
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : module_path.substr(0, slash + 1);
  const std::wstring file = slash == std::wstring::npos ? module_path : module_path.substr(slash + 1);

  WCHAR known[MAX_PATH] = {};
  // The common data folder is required. The user folder below falls back to it when it cannot be
  // found.
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, known) != S_OK)
    throw replay::exception_w(L"Error. config::init. Can not find CSIDL_COMMON_APPDATA.");
  const std::wstring common_base = std::wstring(known) + L"\\";
  std::wstring user_base = common_base;
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, known) == S_OK)
    user_base = std::wstring(known) + L"\\";
  {
    std::lock_guard guard(values_lock);
    values.module_folder = folder;
    values.module_file = file;
    // For example, "C:\\ProgramData\\" + "Co\\Prod\\" gives the common data folder. Callers append
    // file names directly to it.
    values.common_data = common_base + values.company + L"\\" + values.product + L"\\";
    values.user_data = user_base + values.company + L"\\" + values.product + L"\\";
  }
  // The crash dump folder is set up only for the executable's own module.
  if (module == nullptr) init_dump_folder();
}

void init_dump_folder() {
  const std::wstring dumps = user_data_folder() + L"Dumps";
  util::create_directory(dumps, true);
  // The dump writer is installed on every call, but the flag registers its exit-time uninstall
  // only once.
  static bool installed = false;
  const bool now = replay::crash_dump::install(dumps + L"\\" + module_file_name());
  if (now && !installed) {
    installed = true;
    std::atexit([] { replay::crash_dump::uninstall(); });
  }
}

std::wstring company_name() { return get(&strings::company); }
std::wstring product_name() { return get(&strings::product); }
std::wstring module_folder() { return get(&strings::module_folder); }
std::wstring module_file_name() { return get(&strings::module_file); }
std::wstring user_data_folder() { return get(&strings::user_data); }
std::wstring common_data_folder() { return get(&strings::common_data); }

std::wstring product_cfg_path() { return user_data_folder() + L"product.cfg"; }
std::wstring product_sys_cfg_path() { return common_data_folder() + L"product_sys.cfg"; }
std::wstring suite_cfg_path() { return common_data_folder() + L"suite.cfg"; }

// Unlike the data folders, the result has no trailing backslash.
std::wstring logs_folder(bool common) { return (common ? common_data_folder() : user_data_folder()) + L"Logs"; }

// A path with no backslash creates nothing. "C:\\a\\b.cfg" creates "C:\\a".
void ensure_parent_folder(const std::wstring& path) {
  const auto slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return;
  util::create_directory(path.substr(0, slash), true);
}

}  // namespace config
