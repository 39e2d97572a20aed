// The string table the build attaches to a binary, in place of a Windows string resource (LoadStringW).
//
// It travels the way version blocks do (platform/version_block.h): UTF-8 text appended to the file, followed by
// the 18-byte tail "\n;winstr:" + the text's length in bytes as 8 upper-case hex digits + "\n". Blocks of other
// kinds ("\n;winver:...") may follow or precede it; a reader walks back from the end over the tails. The text is
// lines "id=value" (id in decimal; the value is everything after the first "=" up to the line end, a trailing
// CR dropped); lines starting with ";" and blank lines are ignored. A later line with the same id wins.
#pragma once

#include <windef.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Appends a string-table block to a file of the machine (a Windows path); false when the file cannot be written.
bool attach_string_table(const std::wstring& windows_path, std::string_view text);

// The string table of a file (a Windows path); nullopt (with the last error set as LoadStringW sets it) when
// the file cannot be read or has no table.
std::optional<std::map<UINT, std::wstring>> read_string_table(const std::wstring& windows_path);

}  // namespace platform
