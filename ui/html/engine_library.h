// Where the user-interface library takes the HTML engine from: the delayed binding of "trhtml.dll" loads it
// from the library's own folder, never from the search path, so a trhtml.dll planted beside the host program
// or in the working folder is not picked up.
//
// The user-interface libraries bind the engine's functions on first use (delayimp.h); their hook calls
// load_delayed_library with the library's own module. Programs and tests that carry the engine themselves do
// not go through here. Any thread.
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
