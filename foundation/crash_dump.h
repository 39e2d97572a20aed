// Writes a dump of the process when an exception is handled nowhere: installs a process-wide unhandled-exception
// filter that writes through the debug-help library's MiniDumpWriteDump, loaded at run time.
//
// Each dump gets a file of its own: base path + "." + the time of the dump (seconds since 1970) + "." + the process
// id + "." + a counter of this process's dumps + ".dmp", so that later failures never overwrite earlier ones.
// install, uninstall: any thread, normally at start and at unload. filter: the thread that failed (the system
// calls it); it may also be called directly as a guard's filter.
#pragma once

#include <windows.h>

#include <string>

namespace replay::crash_dump {

// On the first call only: loads "dbghelp.dll" and its "MiniDumpWriteDump", keeps the base path (a Windows path,
// wide so that a profile folder outside the ANSI code page still gets its dumps), and installs
// the filter (keeping the one installed before). Answers whether the dump function was found; when it was not,
// no filter is installed. Later calls change nothing and give the first answer.
bool install(const std::wstring& base_path);

// Writes a dump (when installed) and answers what the previous filter answers, or EXCEPTION_CONTINUE_SEARCH.
LONG WINAPI filter(EXCEPTION_POINTERS* exception_information);

// Restores the previous filter and unloads the library; install works again afterwards.
void uninstall();

}  // namespace replay::crash_dump
