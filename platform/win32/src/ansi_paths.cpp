#include "ansi_paths.h"

#include <platform/paths.h>

namespace platform::win32 {

std::wstring ansi_to_wide(std::string_view narrow) { return platform::paths::windows_name(narrow); }

std::string wide_to_ansi(std::wstring_view wide) { return platform::paths::host_name(wide); }

}  // namespace platform::win32
