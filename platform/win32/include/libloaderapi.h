// Modules of the process.
//
// A module handle is the address the module is loaded at, as on Windows; NULL names the executable.
// GetModuleFileName answers the module's Windows name on the machine (every host path has one: drive Z: is
// the host's root). When the buffer is too small, the name is cut to nSize - 1 characters and terminated,
// the result is nSize and the last error ERROR_INSUFFICIENT_BUFFER. An unknown module fails with
// ERROR_MOD_NOT_FOUND.
#pragma once

#include "windef.h"

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// NULL names the process's own executable module; other names are not looked up (ERROR_MOD_NOT_FOUND).
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
