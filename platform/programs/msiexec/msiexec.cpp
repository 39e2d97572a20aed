// The Windows Installer stand-in: reads and checks the package, asks for elevation, tells the user, installs
// nothing.
#include "msiexec.h"

#include <msiquery.h>
#include <platform/msi_package.h>
#include <platform/package_signature.h>
#include <platform/screen_link.h>
#include <platform/shell_record.h>
#include <processthreadsapi.h>
#include <windows.h>
#include <winuser.h>

#include <cwctype>

namespace platform::programs::msiexec {

namespace {

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Reads the property; false when the package or the property cannot be read.
bool property(MSIHANDLE db, const std::wstring& name, std::wstring& value) {
  MSIHANDLE view = 0, record = 0;
  bool ok = MsiDatabaseOpenViewW(db, (L"SELECT * FROM Property WHERE Property = '" + name + L"'").c_str(), &view) ==
                ERROR_SUCCESS &&
            MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS;
  if (ok) {
    WCHAR buffer[256];
    DWORD size = 256;
    ok = MsiRecordGetStringW(record, 2, buffer, &size) == ERROR_SUCCESS;
    if (ok) value.assign(buffer, size);
  }
  MsiCloseHandle(record);
  MsiCloseHandle(view);
  return ok;
}

}  // namespace

int run(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 2 || (lower(arguments[0]) != L"/i" && lower(arguments[0]) != L"/package"))
    return invalid_command_line;
  const std::wstring& package = arguments[1];
  // Its first window is a message box: the link to the screen is made first, so that the box is drawn there and
  // answered by the person rather than by its default button.
  if (platform::screen_link::enabled()) platform::screen_link::connect();
  // The package is read once, and its signature checked over exactly those bytes, before anything of it is looked
  // at: what is shown and installed is what was checked, whoever changes or replaces the file by its name meanwhile.
  platform::signing::package_bytes bytes;
  const auto verdict =
      platform::signing::read_verified(package, platform::signing::trusted_publisher_key_path(), bytes);
  if (verdict != platform::signing::verdict::verified && verdict != platform::signing::verdict::unreadable) {
    const std::string why = platform::signing::describe(verdict);
    MessageBoxW(nullptr,
                (L"This installation package was refused: its digital signature could not be verified (" +
                 std::wstring(why.begin(), why.end()) + L"). Nothing in it was shown or installed.\n\n" + package)
                    .c_str(),
                L"Windows Installer", MB_OK | MB_ICONERROR);
    return package_not_verified;
  }
  MSIHANDLE db = 0;
  std::wstring name, version;
  const bool read = verdict == platform::signing::verdict::verified &&
                    platform::msi::open_database(bytes.descriptor(), &db) == ERROR_SUCCESS &&
                    property(db, L"ProductName", name) && property(db, L"ProductVersion", version);
  MsiCloseHandle(db);
  bytes.reset();
  if (!read) {
    MessageBoxW(nullptr,
                (L"This installation package could not be opened. Verify that the package exists and that you can "
                 L"access it, or contact the application vendor to verify that this is a valid Windows Installer "
                 L"package.\n\n" +
                 package)
                    .c_str(),
                L"Windows Installer", MB_OK | MB_ICONERROR);
    return package_open_failed;
  }
  // An installation changes the machine: the installer asks for the rights, the user consents.
  platform::shell::record_elevation(
      {static_cast<int>(GetCurrentProcessId()), L"runas", program_path, L"/i \"" + package + L"\"", {}});
  MessageBoxW(nullptr,
              (name + L" " + version + L" is ready to install from " + package +
               L".\n\nThis machine installs no packages: nothing was changed.")
                  .c_str(),
              L"Windows Installer", MB_OK | MB_ICONINFORMATION);
  return package_rejected;
}

}  // namespace platform::programs::msiexec
