// Windows Installer databases: opening a package read-only and running a SELECT over its tables.
//
// Linux stand-in over libmsi: the package is a Windows path of the machine (mapped by platform/paths.h); only
// MSIDBOPEN_READONLY is offered (any other persist mode fails with ERROR_INVALID_PARAMETER). Results are Windows
// error codes: ERROR_SUCCESS; ERROR_OPEN_FAILED for a file that is missing or no installer database;
// ERROR_BAD_QUERY_SYNTAX for a query the database refuses (an unknown table or column too);
// ERROR_NO_MORE_ITEMS from MsiViewFetch after the last row; ERROR_INVALID_HANDLE for a handle of the wrong kind.
// MsiRecordGetStringW copies the field's text (an empty text for a null field or a field out of range) with its
// terminator; *pcchValueBuf is the size of the buffer in characters on entry, the text's length without the
// terminator on return; a buffer too small gets as much as fits, terminated, and ERROR_MORE_DATA.
#pragma once

#include "msi.h"

#define MSIDBOPEN_READONLY (reinterpret_cast<LPCWSTR>(0))

#ifndef ERROR_OPEN_FAILED
#define ERROR_OPEN_FAILED 110L
#endif
#ifndef ERROR_BAD_QUERY_SYNTAX
#define ERROR_BAD_QUERY_SYNTAX 1615L
#endif
#ifndef ERROR_FUNCTION_FAILED
#define ERROR_FUNCTION_FAILED 1627L
#endif

UINT MsiOpenDatabaseW(LPCWSTR szDatabasePath, LPCWSTR szPersist, MSIHANDLE* phDatabase);
UINT MsiDatabaseOpenViewW(MSIHANDLE hDatabase, LPCWSTR szQuery, MSIHANDLE* phView);
UINT MsiViewExecute(MSIHANDLE hView, MSIHANDLE hRecord);
UINT MsiViewFetch(MSIHANDLE hView, MSIHANDLE* phRecord);
UINT MsiRecordGetStringW(MSIHANDLE hRecord, UINT iField, LPWSTR szValueBuf, DWORD* pcchValueBuf);
