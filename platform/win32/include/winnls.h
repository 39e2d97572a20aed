// Code pages: the machine's ANSI and OEM pages, code-page information and the conversions between wide text and
// narrow text of a code page.
//
// Linux differences:
// - WCHAR is UTF-32 here: "wide character" counts are wchar_t counts, and a character above U+FFFF is one WCHAR.
// - The machine's ANSI code page is 1252 unless the environment variable MACHINE_ACP names another code page
//   this layer can convert (a decimal number, e.g. MACHINE_ACP=1251); anything else falls back to 1252. The OEM
//   code page is 437.
// - The conversions run on glibc's iconv (UTF-8 is converted by the layer itself). Code pages glibc cannot
//   convert (HZ, ISCII, the Mac CJK pages, CNS, ETEN, Europa, the symbol page 42, ...) are unknown: GetCPInfo
//   and both conversions fail with ERROR_INVALID_PARAMETER.
// - There is no best-fit mapping: a character without an exact mapping always becomes the default character and
//   is reported through lpUsedDefaultChar, with or without WC_NO_BEST_FIT_CHARS.
// - Bytes that are invalid in the source code page give U+FFFD when MB_ERR_INVALID_CHARS is not set (Windows
//   gives U+FFFD for UTF-8 and a page-specific character for some other pages).
// - Failed conversions write nothing into the output buffer.
// All functions are safe to call from any thread.
#pragma once

#include "windef.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define MAX_DEFAULTCHAR 2

struct CPINFO {
  UINT MaxCharSize;                  // largest number of bytes one character takes
  BYTE DefaultChar[MAX_DEFAULTCHAR]; // the default character's bytes, zero-padded
};
typedef CPINFO* LPCPINFO;

UINT GetACP();
UINT GetOEMCP();

// FALSE with ERROR_INVALID_PARAMETER for an unknown code page or a null lpCPInfo.
BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo);

// cbMultiByte -1: the input ends at its NUL, which is converted too. cchWideChar 0: answers the size needed.
// Fails (answers 0) with ERROR_INVALID_PARAMETER (bad arguments, unknown code page), ERROR_INVALID_FLAGS,
// ERROR_NO_UNICODE_TRANSLATION (invalid input with MB_ERR_INVALID_CHARS) or ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);

// cchWideChar -1: the input ends at its NUL, which is converted too. cbMultiByte 0: answers the size needed.
// lpDefaultChar (null: the code page's own) replaces characters the page cannot hold; *lpUsedDefaultChar tells
// whether that happened. For CP_UTF7 and CP_UTF8 both must be null and dwFlags 0 (ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS). Fails (answers 0) with ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS or
// ERROR_INSUFFICIENT_BUFFER.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

#include "wtypes.h"

// The calling thread's locale (LOCALE_USER_DEFAULT until set). Stand-in: it is only kept (nothing here formats
// by it); any value but 0 is accepted.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID Locale);
