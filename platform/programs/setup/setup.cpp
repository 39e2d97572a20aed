// setup: a machine with both editions' registry values and default configuration files.
#include "setup.h"

#include <platform/gravik/engine.h>

#include <platform/machine.h>
#include <platform/paths.h>
#include <platform/registry.h>
#include <shlobj.h>
#include <stdlib.h>
#include <windows.h>
#include <winreg.h>

#include <sys/stat.h>

#include <ostream>
#include <stdexcept>

#include "core/config/configs.h"
#include "platform/services/local_service.h"

namespace platform::programs::setup {

namespace {

// The machine's defaults for what the family's installer would write.
const wchar_t suite_folder[] = L"C:\\Program Files\\Corvanel\\Suite\\";
const wchar_t tray_path[] = L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe";
const wchar_t community_url[] = L"https://community.corvanel.example/login.aspx?";
const wchar_t default_language[] = L"EN";
const wchar_t version[] = L"1.0.0.0";

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::wstring known_folder(int csidl) {
  WCHAR path[MAX_PATH];
  const HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  if (hr != S_OK) throw std::runtime_error("known folder " + std::to_string(csidl) + " is missing");
  return path;
}

void set_value(const std::wstring& key_path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  LONG result =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS)
    throw std::runtime_error("cannot write HKEY_LOCAL_MACHINE\\" + narrow(key_path) + "\\" + narrow(name) + " (error " +
                             std::to_string(result) + ")");
}

void set_text(const std::wstring& key_path, const wchar_t* name, const std::wstring& text) {
  set_value(key_path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

void set_dword(const std::wstring& key_path, const wchar_t* name, DWORD value) {
  set_value(key_path, name, REG_DWORD, &value, sizeof(value));
}

// Copies a built program or library to its Windows path, beside the target first and renamed over it, so that a
// running program keeps its old file.
void install_file(const char* built, const std::wstring& windows_target) {
  const auto mapped = platform::paths::to_host(windows_target);
  if (mapped.error != 0 || mapped.host.empty())
    throw std::runtime_error("cannot map " + narrow(windows_target) + " to the machine");
  std::filesystem::create_directories(mapped.host.parent_path());
  const std::filesystem::path pending = mapped.host.string() + ".new";
  std::filesystem::copy_file(built, pending, std::filesystem::copy_options::overwrite_existing);
  ::chmod(pending.c_str(), 0755);
  std::filesystem::rename(pending, mapped.host);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

template <class Config>
bool needs_writing(const Config& c, const options& o, std::ostream& report) {
  if (!o.force && exists(c.path())) {
    report << "kept " << narrow(c.path()) << "\n";
    return false;
  }
  report << "wrote " << narrow(c.path()) << "\n";
  return true;
}

void write_edition(const edition& e, const edition& other, const options& o, std::ostream& report) {
  const std::wstring common = known_folder(CSIDL_COMMON_APPDATA) + L"\\" + company + L"\\" + e.product_name + L"\\";
  const std::wstring user = known_folder(CSIDL_APPDATA) + L"\\" + company + L"\\" + e.product_name + L"\\";
  const std::wstring other_suite =
      known_folder(CSIDL_COMMON_APPDATA) + L"\\" + company + L"\\" + other.product_name + L"\\suite.cfg";
  const std::wstring code = e.product_code;

  config::suite suite(common + L"suite.cfg");
  if (needs_writing(suite, o, report)) {
    suite->m_last_used_language = default_language;
    suite->m_product_id = code;
    suite->m_version = version;
    suite->m_suite_name = L"Ulmaric Suite";
    suite->m_suite_launcher_path = suite_launcher_path;
    suite->m_suite_msgsys_path = std::wstring(suite_folder) + L"UlmaricMessages.exe";
    suite->m_community_url = community_url;
    suite->m_service_name = code + L"Service";
    suite->m_service_end_point = L"\\pipe\\" + code + L"_service";
    suite->m_update_end_point = L"\\\\.\\pipe\\" + code + L"_update_notices";
    suite.save();
  }

  config::product_sys sys(common + L"product_sys.cfg");
  if (needs_writing(sys, o, report)) {
    sys->m_suite_opposite_file_name = other_suite;
    sys.save();
  }

  config::product product(user + L"product.cfg");
  if (needs_writing(product, o, report)) {
    product->m_language = default_language;
    product.save();
  }

  // The family's local service answers on the endpoint the suite file names.
  platform::services::register_service(code + L"Service", suite.service_end_point());

  const std::wstring key = std::wstring(L"SOFTWARE\\") + company + L"\\" + code;
  set_dword(key, L"NoOppositeProduct", 0);
  set_text(key, L"OppositeProductForTranslations", other.product_name);

  // The user-interface library and its host program.
  const bool virus = code == L"KSPRO";
  const std::wstring folder = program_folder(e);
  install_file(virus ? SETUP_KSPRO_LIBRARY : SETUP_DNPRO_LIBRARY, folder + e.module_name + L".dll");
  install_file(virus ? SETUP_KSPRO_HOST : SETUP_DNPRO_HOST, folder + e.module_name + L".exe");
  set_text(key, L"ProgramPath", folder + e.module_name + L".exe");
  report << "programs " << narrow(folder) << "\n";
}

}  // namespace

const std::vector<edition>& editions() {
  static const std::vector<edition> all = {{L"DNPRO", L"Corvanel Helvanto qel", L"dnpro"},
                                           {L"KSPRO", L"Corvanel Helvanto", L"kspro"}};
  return all;
}

std::wstring program_folder(const edition& e) {
  return std::wstring(L"C:\\Program Files\\") + company + L"\\" + e.product_name + L"\\";
}

void make_machine(const options& o, std::ostream& report) {
  if (!o.root.empty()) ::setenv("MACHINE_ROOT", o.root.c_str(), 1);
  const auto root = platform::machine::root();
  platform::machine::create_layout(root);
  report << "machine " << root.string() << "\n";

  platform::registry::set_elevated(true);  // an installer writes HKEY_LOCAL_MACHINE
  set_text(L"SOFTWARE\\Fendaro\\Brand", L"Company", company);
  set_text(std::wstring(L"SOFTWARE\\") + company, L"TrayPath", tray_path);

  platform::services::install_program();
  install_file(SETUP_SUITE_LAUNCHER, suite_launcher_path);
  const auto& all = editions();
  for (size_t i = 0; i < all.size(); ++i) write_edition(all[i], all[(i + 1) % all.size()], o, report);
  platform::registry::set_elevated(std::nullopt);

  // What the vendors' installers leave: the scanning engine, and the debugging library crash dumps are written with.
  report << "engine " << platform::gravik::install(root, company).string() << "\n";
  const auto system32 = root / "drive_c" / "Windows" / "System32";
  std::filesystem::copy_file(SETUP_DBGHELP_PATH, system32 / "dbghelp.dll",
                             std::filesystem::copy_options::overwrite_existing);
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  options o;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force") {
      o.force = true;
    } else if (args[i] == "--root" && i + 1 < args.size()) {
      o.root = args[++i];
    } else {
      err << "usage: setup [--root <folder>] [--force]\n";
      return 2;
    }
  }
  try {
    make_machine(o, out);
    return 0;
  } catch (const std::exception& e) {
    err << "setup: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace platform::programs::setup
