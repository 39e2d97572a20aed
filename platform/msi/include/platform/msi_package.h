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

// Opens a database read only, as MsiOpenDatabaseW does, from the file open at `descriptor` (a program that has
// checked what a package holds reads exactly that: the sealed memory file of read_verified,
// platform/package_signature.h, which nothing can change). The handle keeps a descriptor of its own of that file
// until it is closed; the caller's stays the caller's. ERROR_OPEN_FAILED when it is no regular file or not a
// database.
UINT open_database(int descriptor, MSIHANDLE* out);

}  // namespace platform::msi
