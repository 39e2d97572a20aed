// The text of one field in the machine's line journals (launches, message boxes, the shell, the event log): UTF-8
// with backslash, tab, line feed and carriage return escaped, so that a field never ends a line or a column.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32::journal {

std::string escape(std::wstring_view text);
std::wstring unescape(std::string_view text);

}  // namespace platform::win32::journal
