// The Windows version the layer reports (GetVersion, GetVersionEx), for tests of code that depends on it.
// Process-wide; the default is 6.1 build 7601 (Windows 7 SP1). Service pack texts follow the build: 7601
// reports "Service Pack 1", any other build none.
#pragma once

#include <windef.h>

namespace platform {

void set_windows_version(DWORD major, DWORD minor, DWORD build);
void reset_windows_version();

}  // namespace platform
