// The debug-help library's dump writer, loaded at run time from "dbghelp.dll".
//
// Linux stand-in: the layer provides a "dbghelp.dll" (built as platform/win32/dbghelp, installed in the
// system folder by the machine's set-up; a test makes it absent by not copying it). Its MiniDumpWriteDump
// writes a small text dump, not a Windows minidump: the process and thread ids, the signal and exception
// code and addresses when ExceptionParam is given, and a backtrace of the calling thread, with calls that are
// safe inside a signal handler (no allocation). Only the calling process can be dumped (ProcessId must be
// this process's id); DumpType, the user streams and the callback are accepted and ignored; ClientPointers
// must be FALSE. hFile must be a file opened for writing; the dump is written at its current position.
#pragma once

#include "windows.h"

typedef enum _MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
} MINIDUMP_TYPE;

typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;

typedef struct _MINIDUMP_USER_STREAM_INFORMATION MINIDUMP_USER_STREAM_INFORMATION, *PMINIDUMP_USER_STREAM_INFORMATION;
typedef struct _MINIDUMP_CALLBACK_INFORMATION MINIDUMP_CALLBACK_INFORMATION, *PMINIDUMP_CALLBACK_INFORMATION;

// The entry point's type, for GetProcAddress(module, "MiniDumpWriteDump").
typedef BOOL(WINAPI* MINIDUMPWRITEDUMP)(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                                        PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                        PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                        PMINIDUMP_CALLBACK_INFORMATION CallbackParam);
