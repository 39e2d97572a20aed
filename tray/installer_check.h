// The installer check: a newer installer package of the product that the suite's update service has downloaded.
//
// The package is the first update item of suite.cfg named "Installer" (update type 1) whose file is there and
// readable and whose product version (a Windows Installer database's "ProductVersion" property, or the
// "ProductVersion" string of an executable's version block) is newer than suite.cfg's m_version. Versions are
// compared component by component, a missing component counting as 0 (so 3.8.211.2 is newer than 3.8.211).
//
// Any thread may call these; they keep no state. installer_package_check never throws: a failure is logged as
// "checking for installation file" and answers no package.
#pragma once

#include <string>
#include <vector>

namespace tray {

struct installer_package {
  std::wstring path;     // empty when there is no newer package
  std::wstring version;  // the package's version
};

installer_package installer_package_check(const std::wstring& name);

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

// Starts the package (run_elevated with no parameters); a failure is logged, never thrown.
void launch_installer(const std::wstring& path);

}  // namespace tray
