// Threads and the current process.
//
// A thread is a POSIX thread started with the requested stack size (rounded up to the page size and to the
// system's minimum; 0 takes the default). Its handle is waitable and signalled once the thread has ended;
// GetExitCodeThread answers STILL_ACTIVE until then. Before the handle is signalled, the thread abandons the
// mutexes it still owns. dwCreationFlags is accepted and ignored (nothing starts a thread suspended).
// Thread ids are the Linux thread ids, process ids the Linux process ids.
#pragma once

#include "securitybaseapi.h"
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
