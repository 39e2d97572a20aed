// The process environment as Windows programs see it.
//
// Linux stand-in: the variables that name places of the machine (SystemDrive, SystemRoot, windir,
// ProgramFiles, CommonProgramFiles, ProgramData, ALLUSERSPROFILE, USERPROFILE, APPDATA, LOCALAPPDATA, TEMP,
// TMP, USERNAME) answer the machine's Windows paths ("C:\Windows", "C:\Users\<user>\AppData\Roaming", ...);
// every other name is looked up in the host environment (names in UTF-8). A variable set with
// SetEnvironmentVariableW belongs to this process only and wins over both; children started later do not
// see it. Names are matched case-insensitively. Any thread may call these.
#pragma once

#include "windef.h"

// Replaces each %NAME% of a known variable with its value; unknown names and a lone "%" stay as they are.
// Returns the characters the result needs including its terminating zero (bytes for the A form); when that
// is more than nSize, lpDst is left untouched (lpDst may then be null). 0 on failure.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);

// The value's length without the zero when it fits into nSize characters; otherwise the size needed with
// the zero. 0 and ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
// lpValue null removes the process's own setting (the machine's or host's value is then seen again).
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
