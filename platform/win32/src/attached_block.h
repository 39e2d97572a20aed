// Blocks appended to binaries (string tables, icons): see platform/string_table.h for the format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The text of the last block of the given six-letter kind in a file of the machine (a Windows path); nullopt
// when the file cannot be read or carries no such block.
std::optional<std::string> read_attached_block(const std::wstring& windows_path, std::string_view kind);

}  // namespace platform
