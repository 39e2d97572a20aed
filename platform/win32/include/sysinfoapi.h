// sysinfoapi: filled in as the system's code comes to need it.
#pragma once

#include "windef.h"

// The Windows folder ("C:\Windows" unless platform::set_windows_directory changed it) and its System32
// folder. Answers the length without the zero when it fits into uSize characters, else the size needed
// with the zero; 0 on failure.
UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
