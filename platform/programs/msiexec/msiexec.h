// msiexec.exe: the machine's Windows Installer, as the shell starts it for an installer package ("open" of a .msi
// runs "msiexec.exe /i <package>").
//
//   msiexec.exe /i <package>      (also /package; the switch in any case)
//
// It reads the package's ProductName and ProductVersion, asks for the elevation an installation needs (granted at
// once, as the consent prompt would be, and recorded in the session's shell journal), and tells the user in a
// message box (caption "Windows Installer") which product the package holds and that this machine installs no
// packages: nothing is changed. A package that cannot be opened gets the installer's message instead.
//
// Exit codes (the installer's): 1625 the package was read and not installed (ERROR_INSTALL_PACKAGE_REJECTED);
// 1619 the package could not be opened (ERROR_INSTALL_PACKAGE_OPEN_FAILED); 1639 bad arguments
// (ERROR_INVALID_COMMAND_LINE).
#pragma once

#include <string>
#include <vector>

namespace platform::programs::msiexec {

inline constexpr int package_rejected = 1625;
inline constexpr int package_open_failed = 1619;
inline constexpr int invalid_command_line = 1639;
inline constexpr wchar_t program_path[] = L"C:\\Windows\\System32\\msiexec.exe";

// The arguments after the program.
int run(const std::vector<std::wstring>& arguments);

}  // namespace platform::programs::msiexec
