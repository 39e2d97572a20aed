// The registry (advapi32): keys, typed values, the predefined keys.
//
// Linux stand-in: each hive is one SQLite database in the machine's "registry" folder ("HKLM.db" for
// HKEY_LOCAL_MACHINE, "HKCU-<user>.db" for HKEY_CURRENT_USER), shared safely by every process of the machine
// (each call is one SQLite transaction; writers wait up to 10 s for one another). Any thread may call any
// function; an HKEY may be used from several threads.
//
// Contracts the system relies on:
// - Key and value names are matched case-insensitively and keep the case they were first written with.
// - Value data are stored exactly as given (type and bytes), so a REG_SZ without its terminating zero or of
//   an odd byte size reads back unchanged. Wide text is UTF-32 here: a REG_SZ of n characters written by the
//   W functions with its terminating zero is sizeof(WCHAR) x (n + 1) bytes, and every size in bytes the W
//   functions report for text is sizeof(WCHAR) x characters. The A functions convert string types
//   (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) between the machine's ANSI code page (GetACP) and that form.
// - Errors are the LONG return values (ERROR_SUCCESS on success); the last error is not set.
// - HKEY_LOCAL_MACHINE is writable only by an elevated process (platform/registry.h decides); opening a key
//   of it with write rights, creating, changing or deleting anything in it otherwise fails with
//   ERROR_ACCESS_DENIED.
// - HKEY_CLASSES_ROOT is the merged view of HKEY_CURRENT_USER\Software\Classes over
//   HKEY_LOCAL_MACHINE\SOFTWARE\Classes: reads find the user's key or value first, then the machine's;
//   enumerations list both (the user's entry wins where names meet). Writes go to the user's key when it
//   exists, else to the machine's when it exists there; a new key goes to the machine's classes when the
//   process is elevated, else to the user's.
// - A handle to a key deleted since it was opened fails with ERROR_KEY_DELETED.
// Not modelled: security descriptors, volatile keys, links, key classes, change notifications, 32/64-bit
// views (KEY_WOW64_32KEY and KEY_WOW64_64KEY are accepted and have no effect).
#pragma once

#include "minwinbase.h"
#include "windef.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

// Value types.
#define REG_NONE 0ul
#define REG_SZ 1ul
#define REG_EXPAND_SZ 2ul
#define REG_BINARY 3ul
#define REG_DWORD 4ul
#define REG_MULTI_SZ 7ul
#define REG_QWORD 11ul

// Access rights of a key handle.
#ifndef DELETE
#define DELETE 0x00010000ul
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000ul
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000ul
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000ul
#endif
#define KEY_QUERY_VALUE 0x0001ul
#define KEY_SET_VALUE 0x0002ul
#define KEY_CREATE_SUB_KEY 0x0004ul
#define KEY_ENUMERATE_SUB_KEYS 0x0008ul
#define KEY_NOTIFY 0x0010ul
#define KEY_CREATE_LINK 0x0020ul
#define KEY_WOW64_64KEY 0x0100ul
#define KEY_WOW64_32KEY 0x0200ul
#define KEY_READ (READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY)
#define KEY_WRITE (READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)
#define KEY_ALL_ACCESS                                                                                      \
  (DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | \
   KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK)

// RegCreateKeyEx options and dispositions.
#define REG_OPTION_NON_VOLATILE 0x0000ul
#define REG_CREATED_NEW_KEY 0x0001ul
#define REG_OPENED_EXISTING_KEY 0x0002ul

// Creates the sub-key and any missing key above it, or opens it when it exists. lpClass, dwOptions and
// lpSecurityAttributes are accepted and ignored (every key is non-volatile). Creating needs KEY_CREATE_SUB_KEY
// on hKey; an empty or null lpSubKey opens a new handle to hKey's key.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
// The old form: opens the key with every right the hive allows (read-only on a protected HKEY_LOCAL_MACHINE),
// creating it when missing (which needs write rights).
LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// ERROR_FILE_NOT_FOUND when the key is missing; ERROR_ACCESS_DENIED when samDesired asks for a write right
// the hive refuses. An empty or null lpSubKey opens a new handle to hKey's key.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Closing a predefined key succeeds and does nothing.
LONG RegCloseKey(HKEY hKey);

// With lpData null: the type and the size in bytes. With a buffer smaller than the data: ERROR_MORE_DATA and
// the needed size in *lpcbData (the buffer's content is then undefined). A missing value: ERROR_FILE_NOT_FOUND.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
// Stores cbData bytes of lpData exactly as given, with the type.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED when it has some), with its values.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the sub-key with everything below it; with an empty or null lpSubKey, hKey's values and sub-keys
// (the key itself stays).
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Sub-keys in the order of their names (case-insensitive); *lpcchName is in characters, without the zero on
// return and with it on entry. ERROR_NO_MORE_ITEMS past the last one; ERROR_MORE_DATA when the name does not
// fit. lpClass must be null (key classes are not kept).
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
// Values in the order they were first written.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Counts and largest sizes (names in characters without the zero, data in bytes); classes and security
// descriptors are reported as empty.
LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);
