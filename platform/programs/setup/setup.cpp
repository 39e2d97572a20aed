// setup: a machine with both editions' registry values and default configuration files.
#include "setup.h"

#include <platform/gravik/engine.h>
#include <platform/machine.h>
#include <platform/outlook_install.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <platform/registry.h>
#include <shlobj.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>
#include <winreg.h>

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <stdexcept>

#include "core/config/configs.h"
#include "core/config/protection.h"
#include "foundation/locks.h"
#include "platform/services/local_service.h"

namespace platform::programs::setup {

namespace {

// The machine's defaults for what the family's installer would write.
const wchar_t suite_folder[] = L"C:\\Program Files\\Corvanel\\Suite\\";
const wchar_t tray_path[] = L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe";
const wchar_t community_url[] = L"https://community.corvanel.example/login.aspx?";
const wchar_t default_language[] = L"EN";
const wchar_t version[] = L"1.0.0.0";
// The vendor's download server as this machine serves it: the product's default update address, and the
// machine's folder of update sources, which holds what each server serves below a folder named after it.
const wchar_t default_update_url[] = L"https://download.corvanel.example/Update/KSDNDefsV3/";
const wchar_t update_sources[] = L"C:\\ProgramData\\Update Sources";
const wchar_t served_definitions[] = L"download.corvanel.example\\Update\\KSDNDefsV3\\gravik.def";
// Newer than the definitions the engine is installed with, so that the first update brings something.
const char served_definitions_text[] = "GRAVIK-DEFINITIONS\nversion=2024.07.01.1\ndate=1719792000\n";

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

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every process of the family holds a configuration file's named mutex while it touches the file, setup too:
// the product's saves and another setup's write the same ".new" file beside it. The check for an existing file
// is made under the mutex as well, so that two runs never both decide to write it. A program that hangs while
// holding it fails this run with a clear message after the product's own bound, rather than freezing it.
template <class Config, class Fill>
void write_config(Config& file, const options& o, std::ostream& report, Fill fill) {
  replay::real_mutex mutex(config::mutex_name(file.path()));
  if (!mutex.acquire_for(config::lock_wait_ms))
    throw std::runtime_error(narrow(file.path()) + " is held by another program for more than " +
                             std::to_string(config::lock_wait_ms) + " ms");
  replay::scope held(&mutex, replay::scope::adopt);
  if (!o.force && exists(file.path())) {
    report << "kept " << narrow(file.path()) << "\n";
    return;
  }
  fill(file);
  file.save();
  report << "wrote " << narrow(file.path()) << "\n";
}

// Put under a name of this process's own and moved over the target in one step: a run beside this one never
// takes a half-written copy, and a program running from the old file keeps it. A hard link where the built file
// lies on the same file system (the build tree's machines of the tests): the linkers replace their outputs rather
// than write into them, and nothing writes into an installed binary, so the link costs nothing and shares nothing
// that changes.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::filesystem::path pending = to.string() + "." + std::to_string(::getpid()) + ".new";
  try {
    std::error_code linked;
    std::filesystem::remove(pending, linked);
    std::filesystem::create_hard_link(from, pending, linked);
    if (linked) std::filesystem::copy_file(from, pending, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(pending, to);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(pending, ignored);
    throw;
  }
}

// A small file written whole under a name of this process's own and moved into place.
void write_whole(const std::filesystem::path& to, const std::string& bytes) {
  const std::filesystem::path pending = to.string() + "." + std::to_string(::getpid()) + ".new";
  {
    std::ofstream out(pending, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + to.string());
  }
  std::filesystem::rename(pending, to);
  std::filesystem::permissions(to, std::filesystem::perms(0644));
}

// Copies the files of a source folder (one level) into a folder of the machine, each under a name of this
// process's own and moved into place. Copied, never linked: the source tree must not change through the machine.
void install_folder_files(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    // Sub-folders (the pages' pictures) go along.
    if (entry.is_directory()) install_folder_files(entry.path(), to / entry.path().filename());
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path target = to / entry.path().filename();
    const std::filesystem::path pending = target.string() + "." + std::to_string(::getpid()) + ".new";
    std::filesystem::copy_file(entry.path(), pending, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(pending, target);
  }
}

// Copies a built program or library to its Windows path, executable, through replace_file.
void install_file(const char* built, const std::wstring& windows_target) {
  const auto mapped = platform::paths::to_host(windows_target);
  if (mapped.error != 0 || mapped.host.empty())
    throw std::runtime_error("cannot map " + narrow(windows_target) + " to the machine");
  std::filesystem::create_directories(mapped.host.parent_path());
  replace_file(built, mapped.host);
  std::filesystem::permissions(mapped.host, std::filesystem::perms(0755));
}

// The definitions at the product's default update address, and the engine told where the machine serves
// update addresses from.
void lay_out_update_source(const std::filesystem::path& root, std::ostream& report) {
  const std::wstring file = std::wstring(update_sources) + L"\\" + served_definitions;
  const auto mapped = platform::paths::to_host(file);
  if (mapped.error != 0 || mapped.host.empty())
    throw std::runtime_error("cannot map " + narrow(file) + " to the machine");
  std::filesystem::create_directories(mapped.host.parent_path());
  const std::filesystem::path pending = mapped.host.string() + "." + std::to_string(::getpid()) + ".new";
  {
    std::ofstream out(pending, std::ios::binary);
    out << served_definitions_text;
    if (!out) throw std::runtime_error("cannot write " + narrow(file));
  }
  std::filesystem::rename(pending, mapped.host);
  platform::gravik::set_update_sources(root, update_sources, default_update_url);
  report << "update source " << narrow(default_update_url) << " " << narrow(file) << "\n";
}

void write_edition(const edition& e, const edition& other, const options& o, std::ostream& report) {
  const std::wstring common = known_folder(CSIDL_COMMON_APPDATA) + L"\\" + company + L"\\" + e.product_name + L"\\";
  const std::wstring user = known_folder(CSIDL_APPDATA) + L"\\" + company + L"\\" + e.product_name + L"\\";
  const std::wstring other_suite =
      known_folder(CSIDL_COMMON_APPDATA) + L"\\" + company + L"\\" + other.product_name + L"\\suite.cfg";
  const std::wstring code = e.product_code;
  const std::wstring notice_pipe = L"\\\\.\\pipe\\" + code + L"_update_notices";

  config::suite suite(common + L"suite.cfg");
  write_config(suite, o, report, [&](config::suite& s) {
    s->m_last_used_language = default_language;
    s->m_product_id = code;
    s->m_version = version;
    s->m_suite_name = L"Ulmaric Suite";
    s->m_suite_launcher_path = suite_launcher_path;
    s->m_suite_msgsys_path = std::wstring(suite_folder) + L"UlmaricMessages.exe";
    s->m_community_url = community_url;
    s->m_service_name = code + L"Service";
    s->m_service_end_point = L"\\pipe\\" + code + L"_service";
    s->m_update_end_point = notice_pipe;
  });

  // The tips of the day, in the edition's common data folder.
  install_folder_files(std::filesystem::path(SETUP_RESOURCES_DIR) / "Tips", platform::paths::to_host(common + L"Tips").host);

  config::product_sys sys(common + L"product_sys.cfg");
  write_config(sys, o, report, [&](config::product_sys& p) { p->m_suite_opposite_file_name = other_suite; });

  config::product product(user + L"product.cfg");
  write_config(product, o, report, [](config::product& p) { p->m_language = default_language; });

  // The family's local service answers on the endpoint the suite file names.
  platform::services::register_service(code + L"Service", suite.service_end_point(), notice_pipe);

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

// Runs an installed program with the arguments and waits for its end (up to defaults_limit_ms, then it is ended);
// answers its exit code, or throws when it cannot be started or does not end in time.
int run_installed(const std::wstring& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    throw std::runtime_error("cannot start " + narrow(program) + " (error " + std::to_string(GetLastError()) + ")");
  const bool ended = WaitForSingleObject(process.hProcess, defaults_limit_ms) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 30000);
  }
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!ended)
    throw std::runtime_error(narrow(program) + " " + narrow(arguments) + " did not end within " +
                             std::to_string(defaults_limit_ms / 1000) + " s");
  return static_cast<int>(code);
}

// What an installer runs after copying the files, for each edition: its host sets the product's defaults.
void set_product_defaults(const std::filesystem::path& root, std::ostream& report) {
  if (platform::gravik::holds_settings(root)) {
    report << "kept the engine's settings\n";
    return;
  }
  const bool service_was_running = platform::gravik::service_running();
  std::string failure;
  try {
    for (const auto& e : editions()) {
      const std::wstring host = program_folder(e) + e.module_name + L".exe";
      const int code = run_installed(host, L"/default");
      if (code != 0) {
        failure = narrow(host) + " /default failed with exit code " + std::to_string(code) +
                  " (its Configurator log tells why)";
        break;
      }
      report << "defaults " << narrow(e.product_name) << "\n";
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The engine's service the hosts started: the user's session starts it.
  if (!service_was_running && !platform::gravik::stop_service()) report << "the engine's service did not stop\n";
  if (!failure.empty()) throw std::runtime_error(failure);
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
  install_file(SETUP_SUITE_MESSAGES, std::wstring(suite_folder) + L"UlmaricMessages.exe");
  install_file(SETUP_COMMON_TRAY, tray_path);
  // The suite's programs bar (its page, style and links), shown in every product's main window.
  const auto programs_bar = platform::paths::to_host(known_folder(CSIDL_COMMON_APPDATA) + L"\\" + company +
                                                     L"\\Programs Bar");
  install_folder_files(std::filesystem::path(SETUP_RESOURCES_DIR) / "suite" / "Programs Bar", programs_bar.host);
  report << "programs bar " << programs_bar.host.string() << "\n";
  const auto& all = editions();
  for (size_t i = 0; i < all.size(); ++i) write_edition(all[i], all[(i + 1) % all.size()], o, report);
  platform::registry::set_elevated(std::nullopt);

  // What the vendors' installers leave: the scanning engine, and the debugging library crash dumps are written with.
  report << "engine " << platform::gravik::install(root, company).string() << "\n";
  // The update source's key pair (made once, kept by later runs); its public key is the maker's key that the
  // product checks the installer packages it is offered against.
  const std::string update_key = platform::signing::make_update_source_keys();
  report << "update source key " << platform::signing::update_source_key_path().string() << "\n";
  lay_out_update_source(root, report);
  // The HTML engine beside each edition's user-interface library, which loads it from its own folder only.
  for (const auto& e : all) {
    const auto folder = platform::paths::to_host(program_folder(e)).host;
    std::filesystem::create_directories(folder);
    replace_file(SETUP_TRHTML_PATH, folder / "trhtml.dll");
    // The main window's pages and the language files, where the library looks for them.
    install_folder_files(std::filesystem::path(SETUP_RESOURCES_DIR) / "html", folder / "html");
    install_folder_files(std::filesystem::path(SETUP_RESOURCES_DIR) / "Languages", folder / "Languages");
    // The edition's tray program beside them, with its popups' pages (its texts are in the same language files).
    const bool spyware = std::wstring(e.product_code) == L"DNPRO";
    replace_file(spyware ? SETUP_DNPRO_TRAY_PATH : SETUP_KSPRO_TRAY_PATH,
                 folder / (spyware ? "dnproTray.exe" : "ksproTray.exe"));
    install_folder_files(std::filesystem::path(SETUP_RESOURCES_DIR) / "tray" / "html", folder / "html");
    // The notification library the tray imports, and the program it shows notifications with.
    install_file(SETUP_NOTIFICATION_LIBRARY, program_folder(e) + L"Notification.dll");
    install_file(SETUP_NOTIFICATION_WINDOW, program_folder(e) + L"NotificationWindow.exe");
    write_whole(folder / "UpdateKey.pub", update_key);
  }
  const auto system32 = root / "drive_c" / "Windows" / "System32";
  replace_file(SETUP_DBGHELP_PATH, system32 / "dbghelp.dll");
  // The machine's screen (MACHINE_SCREEN names it for a session that shows its windows in a browser).
  replace_file(SETUP_SCREEN_SERVER_PATH, system32 / "screen.exe");
  std::filesystem::permissions(system32 / "screen.exe", std::filesystem::perms(0755));
  install_file(SETUP_WINDOWS_INSTALLER, L"C:\\Windows\\System32\\msiexec.exe");
  // The mail client with the virus edition's add-in, and the user's Maildir.
  platform::outlook::install_mail_client(install_file, report);
  if (o.product_defaults) set_product_defaults(root, report);
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  options o;
  o.product_defaults = true;
  std::string attach, detach, folder;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force") {
      o.force = true;
    } else if (args[i] == "--no-defaults") {
      o.product_defaults = false;
    } else if (args[i] == "--root" && i + 1 < args.size()) {
      o.root = args[++i];
    } else if (args[i] == "--attach-drive" && i + 2 < args.size()) {
      attach = args[++i];
      folder = args[++i];
    } else if (args[i] == "--detach-drive" && i + 1 < args.size()) {
      detach = args[++i];
    } else {
      err << "usage: setup [--root <folder>] [--force] [--no-defaults]\n"
             "       setup [--root <folder>] --attach-drive <letter>: <host folder>\n"
             "       setup [--root <folder>] --detach-drive <letter>:\n";
      return 2;
    }
  }
  const auto letter = [](const std::string& drive) -> wchar_t {
    return drive.size() == 2 && drive[1] == ':' ? static_cast<wchar_t>(static_cast<unsigned char>(drive[0])) : L'?';
  };
  try {
    if (!attach.empty() || !detach.empty()) {
      if (!o.root.empty()) ::setenv("MACHINE_ROOT", o.root.c_str(), 1);
      if (!attach.empty()) {
        platform::machine::attach_drive(letter(attach), folder);
        out << "drive " << attach << " attached: " << folder << "\n";
      } else if (platform::machine::detach_drive(letter(detach))) {
        out << "drive " << detach << " detached\n";
      } else {
        err << "setup: no drive " << detach << "\n";
        return 1;
      }
      return 0;
    }
    make_machine(o, out);
    return 0;
  } catch (const std::exception& e) {
    err << "setup: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace platform::programs::setup
