// Making a small installer package, as a product's build would, and reading one from memory, as the machine's
// Windows Installer does: for the machine's programs, tests and set-up, never for the product's own code.
#pragma once

#include <msi.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::msi {

// Writes a Windows Installer database at a Windows path of the machine (replacing what is there) with a Property
// table holding the given names and values in order, making its folder when missing. False when the path cannot
// be mapped or written.
bool make_package(const std::wstring& windows_path,
                  const std::vector<std::pair<std::wstring, std::wstring>>& properties);

// Opens a database read only, as MsiOpenDatabaseW does, from bytes already read (a program that has checked them
// reads exactly these, whatever becomes of the file they came from): they are kept in memory nothing can change
// until the handle is closed. ERROR_OPEN_FAILED when they are not a database or cannot be kept.
UINT open_database(const std::string& bytes, MSIHANDLE* out);

}  // namespace platform::msi
