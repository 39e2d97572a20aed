// Platform-only controls of the registry stand-in (winreg.h): where the hives live and whether this process
// may write HKEY_LOCAL_MACHINE.
//
// Elevation decides HKEY_LOCAL_MACHINE's write access, in this order:
//   1. set_elevated(true/false) in this process;
//   2. the environment variable MACHINE_ELEVATED: "1" elevated, "0" not;
//   3. otherwise: elevated when the HKLM hive file's mode lets this user write it (or, when it does not exist
//      yet, the registry folder's mode lets this user create it). The mode bits decide even for root. setup creates the
//      hive, so on a machine of one user every process of that user is elevated unless told otherwise; another user,
//      who can only read the file (0644), is not.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::registry {

// Overrides the elevation of this process; std::nullopt returns to MACHINE_ELEVATED and the file test.
void set_elevated(std::optional<bool> elevated);
bool elevated();

// Host paths of the hive files of the current machine (they need not exist yet).
std::filesystem::path machine_hive_path();  // registry/HKLM.db
std::filesystem::path user_hive_path();     // registry/HKCU-<user>.db

// Whether a hive file's mode lets this user write it (a hive that is not is opened read-only).
bool hive_file_writable(const std::filesystem::path& file);

}  // namespace platform::registry
