// sysinfoapi: filled in as the system's code comes to need it.
#pragma once

#include "windef.h"

// Milliseconds of the process clock (platform/clock.h): monotonic, or manual time in tests.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
