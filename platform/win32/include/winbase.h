// Kernel32 and advapi32: the areas are split as the Windows SDK splits them, and brought in together here.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "handleapi.h"
#include "securitybaseapi.h"
#include "errhandlingapi.h"
#include "synchapi.h"
#include "processthreadsapi.h"
#include "sysinfoapi.h"
#include "profileapi.h"
#include "fileapi.h"
#include "memoryapi.h"
#include "libloaderapi.h"
#include "processenv.h"
#include "timezoneapi.h"

// ---- The event log (advapi32) -------------------------------------------------------------------------------
// Events go to the machine's event log, one file per log under $MACHINE_ROOT/eventlog/ (every source writes to
// the "Application" log, as an unregistered source does on Windows); platform/eventlog.h reads them. A source
// handle is opaque; RegisterEventSourceW with a server name other than null or empty fails with
// ERROR_INVALID_PARAMETER, as does an empty source name. ReportEventW keeps the type, category, event id and
// insertion strings (no user, no raw data) and answers FALSE when the log cannot be written.
// advapi32.dll is one of the system's own libraries: LoadLibraryW finds it without a file, and GetProcAddress
// answers these three functions from it.
#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
typedef void* PSID;
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);
#include "winbase_memory.h"
