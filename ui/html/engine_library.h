// Where the user-interface library takes the HTML engine from: the delayed binding of "trhtml.dll" loads it
// from the library's own folder, never from the search path, so a trhtml.dll planted beside the host program
// or in the working folder is not picked up.
//
// In this build the engine's calls are linked into the library; engine_library_path and load_delayed_library
// are the rule the delayed binding follows (and what a host that binds the engine at run time calls). Any
// thread.
#pragma once

#include <windows.h>

#include <string>

namespace trhtml {

// The own module's file name (at most 2048 characters) cut at its last backslash, then "\trhtml.dll"; empty
// when the module's name cannot be had.
std::wstring engine_library_path(HMODULE own_module);

// The delayed-import hook: "trhtml.dll" (exactly) from engine_library_path, any other name by itself.
HMODULE load_delayed_library(const char* name, HMODULE own_module);

}  // namespace trhtml
