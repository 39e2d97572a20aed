// The machine's drives: one link per letter in $MACHINE_ROOT/dosdevices ("c:" -> ../drive_c), and their types in
// dosdevices/types, one line "<letter>: <type>" each (removable, fixed, remote, cdrom, ramdisk); a drive the file
// does not name is fixed. GetLogicalDriveStringsW and GetDriveTypeW (fileapi.h) read both on every call, so tests
// and the machine's set-up map drives with these functions. Any thread may call them.
#pragma once

#include <filesystem>

namespace platform::drives {

// The values GetDriveTypeW answers.
enum class kind : unsigned { removable = 2, fixed = 3, remote = 4, cdrom = 5, ramdisk = 6 };

// Maps the letter to a host folder with its type, replacing a mapping of that letter. Throws
// std::invalid_argument for a letter other than A-Z, std::filesystem::filesystem_error when the link cannot be made.
void map(wchar_t letter, const std::filesystem::path& host_folder, kind type = kind::fixed);
// Removes the letter's link and type; nothing when it is not mapped.
void unmap(wchar_t letter);

}  // namespace platform::drives
