// The thread's last-error code and the system's texts for error codes.
//
// FormatMessage knows the system's English texts for every error code of winerror.h (and for HRESULTs of
// FACILITY_WIN32, which carry such a code); each text ends in "\r\n" and has no inserts. Only
// FORMAT_MESSAGE_FROM_SYSTEM is a source here: other sources fail with ERROR_INVALID_PARAMETER. The
// language may be 0, the neutral, user or system default, or any English one; another language fails with
// ERROR_RESOURCE_LANG_NOT_FOUND, an unknown code with ERROR_MR_MID_NOT_FOUND. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer receives a buffer that the caller frees with LocalFree.
#pragma once

#include <cstdarg>

#include "windef.h"
#include "winnt.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

typedef HANDLE HLOCAL;
// Frees a buffer the system allocated for the caller (FORMAT_MESSAGE_ALLOCATE_BUFFER); NULL on success.
HLOCAL LocalFree(HLOCAL hMem);
