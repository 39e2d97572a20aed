// OLE automation: counted strings (BSTR) and date conversions, as far as the system's code uses them. The COM
// layer (platform/com) builds its VARIANT support on these.
//
// Linux stand-in: the user's locale is English (United States) for every LCID. Dates parse in these forms
// (blanks around parts are free; AM/PM in any case; a missing date part means 30 December 1899, a missing time
// means midnight; two-digit years 0-29 are 2000-2029, 30-99 are 1930-1999):
//   M/D/YYYY, M/D/YYYY h:mm[:ss] AM|PM, M/D/YYYY H:mm[:ss], h:mm[:ss] AM|PM, H:mm[:ss], h AM|PM,
//   YYYY-MM-DD, YYYY-MM-DD HH:mm[:ss] (or a "T" between), and "-" or "." in place of "/".
// Anything else, an impossible day or time, and a year outside 100-9999 fail with DISP_E_TYPEMISMATCH.
// Dates format as "M/D/YYYY h:mm:ss AM" (the date alone when the time is midnight, the time alone when the
// date is 30 December 1899), to the nearest second.
#pragma once

#include "minwinbase.h"
#include "windef.h"
#include "winnt.h"
#include "wtypes.h"

#ifndef LOCALE_USER_DEFAULT
#define LOCALE_USER_DEFAULT 0x0400
#endif
#ifndef LOCALE_SYSTEM_DEFAULT
#define LOCALE_SYSTEM_DEFAULT 0x0800
#endif

// Null for a null text or when memory runs out.
BSTR SysAllocString(const OLECHAR* psz);
// ui characters from pch (which may be null: the characters are then zero).
BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui);
// Null is allowed.
void SysFreeString(BSTR bstrString);
// Characters, without the terminating zero; 0 for null.
UINT SysStringLen(BSTR pbstr);

// dwFlags must be 0. E_INVALIDARG for a null text or result.
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);
// dwFlags must be 0. The caller frees *pbstrOut with SysFreeString. DISP_E_OVERFLOW outside years 100-9999.
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);

// Between an OLE date and its calendar fields (to the second; wMilliseconds is 0 and ignored; the day of the
// week is filled). FALSE outside years 100-9999 or for impossible fields.
INT VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME lpSystemTime);
INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DATE* pvtime);
