/*
 * Keeps the last error per thread; every thread starts at zero.
 */
#include <errhandlingapi.h>

namespace {
thread_local DWORD last_error = 0;
}

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }
