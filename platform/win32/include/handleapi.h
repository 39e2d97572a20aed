// Kernel-object handles. Every kernel object of the layer (event, mutex, thread, file, change notification,
// ...) is reached through a HANDLE from one process-wide table; a handle value is never reused within a
// process, so a stale handle fails with ERROR_INVALID_HANDLE instead of reaching another object.
#pragma once

#include "windef.h"

BOOL CloseHandle(HANDLE hObject);
