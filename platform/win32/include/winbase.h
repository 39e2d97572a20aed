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
#include "libloaderapi.h"
#include "processenv.h"
#include "timezoneapi.h"
#include "winbase_memory.h"
