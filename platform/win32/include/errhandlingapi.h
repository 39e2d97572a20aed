// The thread's last-error code and the system's texts for error codes.
#pragma once

#include "windef.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

typedef HANDLE HLOCAL;
// Frees a buffer the system allocated for the caller (FORMAT_MESSAGE_ALLOCATE_BUFFER); NULL on success.
HLOCAL LocalFree(HLOCAL hMem);
