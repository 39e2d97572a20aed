// setup: lays out a machine for the product and writes what an installation of both editions leaves behind.
//
//   setup [--root <folder>] [--force] [--no-defaults]
//   setup [--root <folder>] --attach-drive <letter>: <host folder>     a removable drive comes
//   setup [--root <folder>] --detach-drive <letter>:                   and goes
//
// It makes the machine's folders and drive links (platform::machine::create_layout) under --root or
// MACHINE_ROOT, the registry values the product reads (HKEY_LOCAL_MACHINE: the white-label company, the maker's
// key with TrayPath and, per product code, NoOppositeProduct and OppositeProductForTranslations), and the
// default configuration files of both editions (suite.cfg and product_sys.cfg in each common data folder,
// product.cfg in each user data folder of the machine's user), written by the product's own configuration code
// so that they are the real, protected format; it installs the scanning engine (platform/gravik), the
// layer's dbghelp.dll and the machine's screen server (screen.exe, see platform/screen) into
// C:\Windows\System32, and the family's local service, registered for each edition's
// endpoint (platform/services/local_service.h). Each edition's user-interface library, its host program and the
// HTML engine it loads (trhtml.dll), the edition's tray program (dnproTray.exe or ksproTray.exe), the page files of
// the main window and the tray's popups ("html") and the language files ("Languages") go to the edition's program
// folder (C:\Program Files\Corvanel\<product
// name>\dnpro.dll and dnpro.exe; the virus edition's kspro.dll and kspro.exe), and the host's path is registered
// as the product's "ProgramPath" for the suite launcher, which goes to the path suite.cfg names
// (C:\Program Files\Corvanel\Suite\UlmaricSuite.exe), beside the suite's message program (UlmaricMessages.exe); the
// common tray goes where the registry's TrayPath names it (C:\Program Files\Corvanel\Tray\UlmaricTray.exe), and
// Notification.dll with its NotificationWindow.exe beside each edition's tray; the Windows Installer stand-in
// goes to C:\Windows\System32\msiexec.exe. The machine's update source gets a key pair of its own, made once
// ($MACHINE_ROOT/keys/update-source.key, readable by its owner only; sign-package signs with it), and its public
// key goes beside it as the machine's trusted publisher (update-source.pub: the Windows Installer stand-in opens
// only packages it signed) and to each edition's program folder as the maker's key ("UpdateKey.pub"). The suite's programs bar
// (bar.html and its style, the page the main windows include with "suite:" addresses) goes to
// C:\ProgramData\Corvanel\Programs Bar. Existing configuration files are kept unless --force is given; registry
// values and programs are always (re)written.
//
// Then it does what an installer runs once the files are in place: each edition's host program carries out
// "/default" (the product's defaults in the engine: real-time protection on, the default scan settings, schedule
// and update address), so that a new user's first session starts protected. It does so only while the engine
// holds no settings (platform::gravik::holds_settings): a second or forced run keeps what the user set. The host
// starts the engine's service as any of its clients does; a service this run started is stopped again at its end
// (the user's session starts it). A host that fails, or has not ended within defaults_limit_ms, fails the run.
// The command line does this unless --no-defaults is given; make_machine only when options::product_defaults
// asks (test machines are laid out without it: it starts the engine and takes seconds).
//
// Running it twice is harmless, also at the same time, and beside a running product: each configuration file is
// checked and written under its named mutex, as the product's own code does, and every installed binary is copied
// under a name of the run's own and moved into place.
//
// A drive attached or detached is heard by every running program of the machine as a device-change notice
// (platform/machine.h: attach_drive, detach_drive); C: and Z: are the machine's own and stay.
//
// The texts it writes that no part of the product fixes (service and update pipe names, the suite programs'
// paths, the community address) are the machine's defaults and are listed in setup.cpp.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace platform::programs::setup {

struct options {
  std::filesystem::path root;  // empty: MACHINE_ROOT (or its default)
  bool force = false;          // rewrite existing configuration files
  bool product_defaults = false;  // each edition's host sets the product's defaults in an engine without settings
};

// How long setup waits for an edition's host to set the defaults (its own waits for the engine are bounded).
inline constexpr unsigned long defaults_limit_ms = 300000;

// One edition as an installation lays it out.
struct edition {
  const wchar_t* product_code;  // "DNPRO", "KSPRO"
  const wchar_t* product_name;  // string-table entry 2002 of the edition's deliverables
  const wchar_t* module_name;   // the user-interface library's and its host's name: "dnpro", "kspro"
};
const std::vector<edition>& editions();

inline constexpr wchar_t company[] = L"Corvanel";

// The edition's program folder, with a trailing backslash.
std::wstring program_folder(const edition& e);
inline constexpr wchar_t suite_launcher_path[] = L"C:\\Program Files\\Corvanel\\Suite\\UlmaricSuite.exe";

// Lays out the machine; throws std::exception with a message on failure.
void make_machine(const options& o, std::ostream& report);

// Command line: 0 on success, 1 on failure (message on err), 2 on bad arguments (usage on err).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace platform::programs::setup
