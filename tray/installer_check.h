// The installer check: a newer installer package of the product that the suite's update service has downloaded.
//
// The package is the first update item of suite.cfg named "Installer" (update type 1) whose file is there and
// readable and whose product version (a Windows Installer database's "ProductVersion" property, or the
// "ProductVersion" string of an executable's version block) is newer than suite.cfg's m_version. Versions are
// compared component by component, a missing component counting as 0 (so 3.8.211.2 is newer than 3.8.211).
//
// Packages are code that arrives as an update: one is offered and opened only when its detached signature
// verifies against the maker's public key installed with the product (platform/package_signature.h). The check
// comes before the package's contents are read for its version, and again when the package is opened: the
// installer is handed a copy in a folder of the user's own, written from exactly the bytes checked, so a package
// changed or replaced after its offer, or after that last check, is not what the installer opens. The copy's
// signature goes beside it: the installer, which runs with an administrator's rights, checks it itself over the
// bytes it reads, so what a program of the user puts in the copy's place is refused there.
//
// Any thread may call these. installer_package_check keeps the signature check's answer per package while the
// signature's and the key's bytes stay as they were and the package is provably the same unchanged file (it runs
// at every refresh of the icon); launch_installer checks afresh. installer_package_check never throws: a failure
// is logged as "checking for installation file" and answers no package.
//
// How long a check holds its caller (the tray window's thread): nothing here waits on a file. The package, its
// signature and the key are opened without waiting and read only when they are regular files (a FIFO or a device
// put at one of their names is refused at once), and a package larger than an installer package can be (2 GiB) is
// refused by its size before it is read. So installer_package_check costs at most one read of a package of at most
// 2 GiB from the machine's disk (seconds: bench/bench_signing.cpp), and only when the package, its signature or the
// key has changed since the last check (otherwise a few stats and small reads), then the version's few reads;
// launch_installer one read and copy of it.
#pragma once

#include <string>
#include <vector>

namespace tray {

struct installer_package {
  std::wstring path;     // empty when there is no newer package
  std::wstring version;  // the package's version
  std::wstring refused;  // a package that was there but not offered: its path and why (not logged here)
};

installer_package installer_package_check(const std::wstring& name, const std::wstring& update_key);
// Why the package may not be opened ("" when its signature verifies).
std::wstring installer_refusal(const std::wstring& path, const std::wstring& update_key);

// The package's "ProductVersion" property, trimmed; throws replay::exception_w when the database cannot be opened
// or queried or has no such property.
std::wstring msi_product_version(const std::wstring& path);
// The "ProductVersion" string of the file's first translation, trimmed; empty when the file has no version block.
std::wstring exe_product_version(const std::wstring& path);

// Blanks, tabs, form feeds, vertical tabs, line feeds and carriage returns taken from both ends.
std::wstring trim_version(const std::wstring& text);
// The components of a version: texts between "." and ",", empty ones skipped, each read as a decimal integer
// the way wcstol reads one (leading blanks and a sign, up to the first non-digit; no digits give 0).
std::vector<long> version_components(const std::wstring& version);
// Whether the package's version is newer than the installed one.
bool installer_version_newer(const std::wstring& installed, const std::wstring& package);

// Copies the package into a new folder of the user's own (a numbered folder under "<company> Installer" in the
// user's temporary folder, made for the user only), checking the signature over the bytes it copies and putting
// it beside the copy, and starts that copy (run_elevated with no parameters) when they verify; a refused package
// is logged as "Refused installer package [%s]: %s" and not started, and its copy is removed. Each opening removes
// the copies of all openings but the last two before it. A failure is logged, never thrown. Answers whether the
// package was started.
bool launch_installer(const std::wstring& path, const std::wstring& update_key);

}  // namespace tray
