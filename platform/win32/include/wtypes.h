// Automation base types shared by the OLE and COM layers: OLE characters, counted strings and dates.
#pragma once

#include "windef.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// A counted wide string: the pointer is to the first character; the length in bytes (sizeof(WCHAR) per
// character) is stored just before it, and a terminating zero follows. Only SysAlloc*/SysFree* make them.
typedef OLECHAR* BSTR;
// An OLE date: days since 30 December 1899 (midnight); the fraction is the time of day. Before that day the
// whole part counts back and the fraction still counts forward (-1.25 is 29 December 1899, 06:00).
typedef double DATE;
typedef DWORD LCID;
typedef short VARIANT_BOOL;
