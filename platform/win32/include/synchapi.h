// Synchronisation: events, mutexes, critical sections, waits and Sleep.
//
// Every waitable object is a file descriptor that poll() watches: an eventfd for unnamed events, a FIFO for
// named events, an eventfd that a thread writes when it ends. WaitForMultipleObjects is one poll() over them;
// a mutex held by another process cannot be polled, so a wait on it among other objects also retries on a
// short period (1 ms, growing to 10 ms). Results follow Windows: WAIT_OBJECT_0 + i for the lowest signalled index,
// WAIT_ABANDONED_0 + i for a mutex whose owner ended without releasing it (the waiter then owns it),
// WAIT_TIMEOUT, and WAIT_FAILED with the last error (ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
// ERROR_ACCESS_DENIED). An automatic event is consumed only by the wait that returns it.
//
// Waiting for all objects (bWaitAll TRUE) looks at every object without consuming and then takes them one
// by one; when another waiter takes one of them in between, what was taken is given back (an automatic event
// set again, a mutex released) and the wait goes on. It does not take several objects in one atomic step as
// Windows does; no caller relies on that.
//
// Named objects. "Global\name" lives in the machine's run/global folder, "Local\name" and a name without a
// prefix in the logon session's folder (run/session-<id>). The name is escaped for the file system
// (letters, digits and "-" stay; every other byte of its UTF-8 form becomes "_XX"), long names are split into
// folders of 200 characters, and each kind has its suffix: a mutex and an event of one name are different
// objects here (Windows refuses the second with ERROR_INVALID_HANDLE). Narrow names are read as Latin-1.
// A named object exists while some process holds a handle to it: every holder keeps a shared lock on the
// object's lock file, and a creator that finds none is the one that creates it (ERROR_ALREADY_EXISTS
// otherwise). Files are 0600 and folders 0700 (see securitybaseapi.h).
//
// Mutex. A robust POSIX mutex: for a named mutex in the lock file's shared mapping (every process that opens
// the name locks the same word), for an unnamed one in the process. Taking and releasing a free mutex makes no
// system call. The kernel marks the mutex when a process dies owning it, and a thread that ends owning one marks
// it before it lets go; the next owner, in whichever process, gets WAIT_ABANDONED (and owns the mutex). Within a
// process, one table per name records the owning thread and its recursion count, so that a thread owns the
// mutex recursively through any of the handles of that name. A wait on a mutex alone sleeps in the lock itself;
// a wait on several objects polls a descriptor that a release by another thread of the process writes while
// such waits are sleeping, and retries on the short period while another process owns the mutex.
//
// Named event. A FIFO holds the signal (one byte while set) and forgets it when its last holder closes it, so
// the state survives until reset or until nobody holds the event any more.
#pragma once

#include "securitybaseapi.h"
#include "windef.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE)
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)

// Events. Unnamed or named (see above); with a name that exists already, the existing event is returned,
// its state unchanged, and the last error is ERROR_ALREADY_EXISTS.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
// OpenEvent: an existing named event, or null with ERROR_FILE_NOT_FOUND when no process holds one of that name
// (never creates). The access rights are not checked. Linux difference: an event opened in a process that does
// not hold it already is waited on as a manual-reset event (the kind is not shared between processes); set and
// reset work on it as on the creator's.
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Mutexes. bInitialOwner gives ownership only to the creator of a new mutex. OpenMutex fails with
// ERROR_FILE_NOT_FOUND when no process holds a mutex of that name. ReleaseMutex fails with ERROR_NOT_OWNER for
// a thread that does not own it, and with ERROR_ACCESS_DENIED on a handle opened without MUTEX_MODIFY_STATE;
// a wait needs SYNCHRONIZE.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

void Sleep(DWORD dwMilliseconds);

// Critical sections: recursive per thread. LeaveCriticalSection by a thread that does not own it, and any use
// after DeleteCriticalSection, are errors of the caller, as on Windows.
struct CRITICAL_SECTION {
  void* Lock;  // the layer's recursive lock, made by InitializeCriticalSection
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

#ifdef UNICODE
#define CreateEvent CreateEventW
#define OpenEvent OpenEventW
#define CreateMutex CreateMutexW
#define OpenMutex OpenMutexW
#else
#define CreateEvent CreateEventA
#define CreateMutex CreateMutexA
#define OpenMutex OpenMutexA
#endif
