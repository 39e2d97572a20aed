// The Win32 subset the system is written against. Each area has its own header; this one brings them all,
// as <windows.h> does on Windows. Declarations follow the Windows names; where the Linux stand-in differs in
// behaviour, the area's header says so.
#pragma once

#include "ioapiset.h"
#include "namedpipeapi.h"
#include "shellapi.h"
#include "winbase.h"
#include "windef.h"
#include "winerror.h"
#include "winnls.h"
#include "winreg.h"
#include "winres_strings.h"
#include "winuser.h"
#include "winver.h"
