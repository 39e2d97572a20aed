// Shared memory sections (file mappings) backed by the paging file: CreateFileMappingW / OpenFileMappingW and
// MapViewOfFile / UnmapViewOfFile.
//
// Only sections backed by the paging file are made here (hFile INVALID_HANDLE_VALUE; a file handle gives
// ERROR_INVALID_PARAMETER). A new section holds zeros. A named section is a named object (synchapi.h, "Named
// objects", kind ".section"): every process that creates or opens the name maps the same bytes, and the content
// is forgotten once no process holds the section any more (neither a handle nor a view). Opening an existing name
// keeps its size, whatever size the creator asks for (ERROR_ALREADY_EXISTS). An unnamed section is the process's own.
// A view keeps its section alive after the handle is closed. Views start at a multiple of the allocation
// granularity (64 KiB) and end within the section (ERROR_INVALID_PARAMETER otherwise); a size of 0 maps to the
// end. PAGE_READONLY sections and FILE_MAP_READ views are read-only. Memory of a view is shared as plain memory:
// callers synchronise with atomics or a mutex of their own.
#pragma once

#include "minwinbase.h"
#include "windef.h"

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
