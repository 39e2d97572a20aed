// Windows Installer handles.
//
// Linux stand-in: the package databases of msiquery.h. A handle is a number of this process's own table (never
// 0); MsiCloseHandle releases it (0 is accepted and does nothing). Any thread may use a handle, one at a time.
#pragma once

#include "windef.h"

typedef unsigned long MSIHANDLE;

UINT MsiCloseHandle(MSIHANDLE hAny);
