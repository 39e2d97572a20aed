// Modules of the process: dynamic libraries and their names.
//
// Linux stand-in: a library is an ELF shared object copied under its Windows name ("C:\...\Gravik.dll"),
// loaded with dlopen(RTLD_NOW | RTLD_LOCAL). A name with a folder is mapped through the machine's paths; a bare
// name is searched in the executable's folder, then the system folder (C:\Windows\System32), then the Windows
// folder. A name without extension gets ".dll". A missing file fails with ERROR_MOD_NOT_FOUND, a file that is
// not a loadable object with ERROR_BAD_EXE_FORMAT. Loading the same file again answers the same handle and
// counts a reference; FreeLibrary drops one. Any thread may call these.
//
// A module handle is the address the module is loaded at, as on Windows; NULL names the executable.
// GetModuleFileName answers the module's Windows name on the machine (every host path has one: drive Z: is
// the host's root). When the buffer is too small, the name is cut to nSize - 1 characters and terminated,
// the result is nSize and the last error ERROR_INSUFFICIENT_BUFFER. An unknown module fails with
// ERROR_MOD_NOT_FOUND.
//
// A library that exports "DllMain" (C linkage, the entry point's type below) has it called as Windows calls
// it: with DLL_PROCESS_ATTACH once, when the first LoadLibrary has mapped it (FALSE unloads it again and that
// LoadLibrary fails with ERROR_DLL_INIT_FAILED), and with DLL_PROCESS_DETACH when the last FreeLibrary is about
// to unmap it. Thread notifications are not sent. The calls are made on the loading (freeing) thread, one
// module at a time (a process-wide loader lock, as on Windows: an entry point must not wait for another thread
// that loads a library). A process that ends with the library still loaded sends no detach. Unlike Windows, a
// library with an entry point stays mapped after its detach: such a library keeps process-wide objects that
// live until the process ends (its log, its caches), and they must stay reachable; a later LoadLibrary attaches
// it again.
//
// The system libraries the layer implements itself (advapi32.dll's event-log functions) load by bare name
// without a file; GetProcAddress answers their functions, and FreeLibrary never unloads them.
//
// Stand-ins the layer itself provides for system libraries (dbghelp.dll) export "platform_module_attach"
// (platform/module_services.h); LoadLibrary calls it once per load so that they reach the layer's code.
#pragma once

#include "windef.h"

// Windows returns INT_PTR here; "void ()" is the one function type GCC lets callers cast to any other without
// a warning, and every caller casts the address to the entry point's real type anyway.
typedef void(WINAPI* FARPROC)();

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
typedef BOOL(WINAPI* PDLL_ENTRY_POINT)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// The narrow name is read in the ANSI code page.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
// Ordinals are not supported (ERROR_PROC_NOT_FOUND); a missing name fails with ERROR_PROC_NOT_FOUND. A decorated
// __stdcall name ("FreeProws@4") that the library does not export as such is looked up without its decoration
// (an ELF symbol cannot carry the "@").
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// A loaded module by its file name ("dbghelp.dll") or full Windows path, case-insensitively; NULL names the
// process's own executable module (the instance its window classes are registered under). No reference is
// counted.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
