// Threads and processes.
//
// A thread is a POSIX thread started with the requested stack size (rounded up to the page size and to the
// system's minimum; 0 takes the default). Its handle is waitable and signalled once the thread has ended;
// GetExitCodeThread answers STILL_ACTIVE until then. Before the handle is signalled, the thread abandons the
// mutexes it still owns. dwCreationFlags is accepted and ignored (nothing starts a thread suspended).
// Thread ids are the Linux thread ids, process ids the Linux process ids.
//
// Processes (Linux stand-in): CreateProcessW splits the command line by the Windows rules (CommandLineToArgvW)
// into an argument vector and starts the program with posix_spawn; no shell ever sees the text. The program is
// lpApplicationName when given, else the command line's first element; it is a Windows path of the machine
// (mapped to the host file copied there under its Windows name) or a bare name, searched in the executable's
// folder, then the system folder, then the Windows folder (".exe" is appended to a name without extension).
// An unquoted program path with blanks is not tried piece by piece as Windows does: the first element is the
// program. The child sees the command line text through GetCommandLineW. Handles are never inherited
// (bInheritHandles is accepted and ignored); lpEnvironment must be null; dwCreationFlags is ignored;
// lpCurrentDirectory is mapped like the program. A program marked as needing administrator rights
// (platform/launch_journal.h) fails with ERROR_ELEVATION_REQUIRED unless this process is elevated
// (platform/registry.h); the shell's "runas" starts it elevated (MACHINE_ELEVATED=1).
// The process and thread handles are waitable and signalled once the process has ended. Every start is
// recorded in the machine's launch journal; in the journal's record-only mode nothing starts and the handles
// are signalled at once, with exit code 0.
#pragma once

#include "securitybaseapi.h"
#include "minwinbase.h"
#include "windef.h"

#define STILL_ACTIVE 259u

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Pseudo-handles: constants that stand for the caller's thread or process; closing them does nothing, and
// they cannot be waited on here.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();

#define STARTF_USESHOWWINDOW 0x00000001u

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// lpCommandLine may be modified by Windows; here it is only read.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// The start-up information of this process: no window placement, no standard handles (all fields 0 but cb).
void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo);

// STILL_ACTIVE while the process runs; then its exit code. A process ended by a signal reports the Windows
// status of the matching exception (0xC0000005 for SIGSEGV and SIGBUS, 0xC000001D for SIGILL, 0xC0000094 for
// SIGFPE, 3 for SIGABRT, 0xC000013A for others), or the code given to TerminateProcess.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Kills the process (SIGKILL); it then reports uExitCode. Fails with ERROR_ACCESS_DENIED once it has ended.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
