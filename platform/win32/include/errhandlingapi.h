// The thread's last-error code and the system's texts for error codes.
#pragma once

#include "windef.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
