// The machine's Windows folder as GetWindowsDirectoryW answers it. Process-wide; for tests of code that
// derives paths from it (an empty text makes GetWindowsDirectoryW and GetSystemDirectoryW fail).
#pragma once

#include <string>

namespace platform {

void set_windows_directory(const std::wstring& windows_path);
void reset_windows_directory();

}  // namespace platform
