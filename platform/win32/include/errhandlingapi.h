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

// Unhandled exceptions. Linux stand-in: a "structured exception" is a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT), caught on an alternate stack once a filter is set. The record carries the Windows code
// (EXCEPTION_ACCESS_VIOLATION for SIGSEGV and SIGBUS, EXCEPTION_INT_DIVIDE_BY_ZERO for SIGFPE,
// EXCEPTION_ILLEGAL_INSTRUCTION for SIGILL, STATUS_FATAL_APP_EXIT for SIGABRT), the faulting instruction's
// address and, for access violations, the two parameters (0, the faulting address). ContextRecord points to the
// host's signal context (ucontext_t); it is opaque here. The filter runs on the thread that failed, inside the
// signal handler: it should only write what it must. Its answer decides what follows:
//   EXCEPTION_CONTINUE_SEARCH     the signal goes on to whatever handled it before the filter was set (a
//                                 sanitizer's report, or the default action: the process ends by the signal);
//   EXCEPTION_EXECUTE_HANDLER     the process ends by the signal, silently;
//   EXCEPTION_CONTINUE_EXECUTION  the failed instruction runs again.
// Setting a null filter gives the signals back to their previous handlers. A failure inside the filter ends
// the process by that signal.
#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define STATUS_FATAL_APP_EXIT 0x40000015u

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  LPVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

struct _CONTEXT;
typedef struct _CONTEXT CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* ExceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

// Answers the filter that was set before (null at first).
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);
