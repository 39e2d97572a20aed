// msiexec.exe: the machine's Windows Installer, as the shell starts it for an installer package ("open" of a .msi
// runs "msiexec.exe /i <package>").
//
//   msiexec.exe /i <package>      (also /package; the switch in any case)
//
// It reads the package once, through one open handle, and checks its signature (the file beside it named as the
// package with ".sig" added) over exactly the bytes read against the machine's trusted publisher
// (platform/package_signature.h); everything after that is read from those bytes, never from the file again. A
// package whose signature does not verify is refused: a message box (caption "Windows Installer", error icon) says
// so and why, and nothing of the package is read, shown or elevated; so is a package larger than an installer package
// can be (2 GiB), before anything of it is read. Of a verified package it reads ProductName
// and ProductVersion, asks for the elevation an installation needs (granted at once, as the consent prompt would
// be, and recorded in the session's shell journal), and tells the user in a message box which product the package
// holds and that this machine installs no packages: nothing is changed. A package that cannot be opened gets the
// installer's message instead.
//
// Exit codes (the installer's): 1625 the package was read and not installed (ERROR_INSTALL_PACKAGE_REJECTED);
// 1620 its signature did not verify (ERROR_INSTALL_PACKAGE_INVALID); 1619 the package could not be opened
// (ERROR_INSTALL_PACKAGE_OPEN_FAILED); 1639 bad arguments (ERROR_INVALID_COMMAND_LINE).
#pragma once

#include <string>
#include <vector>

namespace platform::programs::msiexec {

inline constexpr int package_rejected = 1625;
inline constexpr int package_not_verified = 1620;
inline constexpr int package_open_failed = 1619;
inline constexpr int invalid_command_line = 1639;
inline constexpr wchar_t program_path[] = L"C:\\Windows\\System32\\msiexec.exe";

// The arguments after the program.
int run(const std::vector<std::wstring>& arguments);

}  // namespace platform::programs::msiexec
