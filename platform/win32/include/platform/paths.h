// Windows paths of the machine and the host paths behind them. The one place where paths are translated.
//
// Windows to host: the drive letter goes through the machine's dosdevices link ("c:" -> ../drive_c; letters
// are case-insensitive); "\" and "/" separate components; "." and ".." are resolved on the Windows path,
// never above the drive's root; trailing dots and blanks of a component are dropped (not after "\\?\");
// each component that exists on the host is matched case-insensitively (an exact match first, else the first
// match in byte order of the host names), and missing ones are kept as written. Relative and drive-relative
// paths are resolved against the current directory. "\\?\" prefixes are accepted; UNC and device-namespace
// paths fail with ERROR_BAD_PATHNAME. The reserved device names (nul, con, prn, aux, com1-com9, lpt1-lpt9,
// with or without an extension) never reach a host file: as the last component the mapping names the
// device, anywhere else it fails with ERROR_PATH_NOT_FOUND.
//
// Host to Windows: through the dosdevices links, the longest matching target first (drive z: is "/").
//
// Any thread may call these functions; the current directory is process-wide, under a lock. The machine's
// root is read on each call, so a test may switch machines between calls.
#pragma once

#include <windef.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::paths {

enum class device { none, null, other };

struct host_mapping {
  DWORD error = 0;                  // a Windows error code; 0 when the path could be mapped
  std::wstring windows;             // the full, normalised Windows path ("C:\dir\name", "C:\" for a root)
  std::filesystem::path host;       // the host path; empty for a device or on error
  device dev = device::none;        // the device the last component names
  bool trailing_separator = false;  // the path as written ended with a separator
};

// wildcards_in_last: "*" and "?" are allowed in the last component (a search pattern), which is then kept
// as written. Characters Windows forbids in names (control characters, < > : " | and, elsewhere, * ?) fail
// with ERROR_INVALID_NAME.
host_mapping to_host(std::wstring_view windows_path, bool wildcards_in_last = false);

// The Windows name of a host path (made absolute and with its links resolved first); nullopt when no drive
// leads there.
std::optional<std::wstring> to_windows(const std::filesystem::path& host_path);

// The full, normalised Windows path without consulting the file system (GetFullPathName); error as above.
std::wstring full_path(std::wstring_view windows_path, DWORD* error);

// The process's current directory ("C:\" at start) and its change: the folder must exist (0 or an error).
std::wstring current_directory();
DWORD set_current_directory(std::wstring_view windows_path);

// File-name rules shared by the file functions.
bool is_reserved_device_name(std::wstring_view component);
bool names_equal(std::wstring_view a, std::wstring_view b);               // case-insensitive, as NTFS compares
bool matches_pattern(std::wstring_view pattern, std::wstring_view name);  // * and ?, case-insensitive
std::wstring upper_name(std::wstring_view name);                          // the form names are compared in

// A component's host bytes (UTF-8) and back (bytes that are not UTF-8 are read as Latin-1).
std::string host_name(std::wstring_view component);
std::wstring windows_name(std::string_view host_component);

}  // namespace platform::paths
