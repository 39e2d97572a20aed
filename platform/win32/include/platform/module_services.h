// How the layer's own stand-ins for system libraries (a "dbghelp.dll" built by this project) reach the layer's
// code in the loading process: each such library exports
//   extern "C" void platform_module_attach(platform_host_lookup lookup);
// and LoadLibrary calls it with a function that answers the layer's implementation of a named entry point
// ("MiniDumpWriteDump"), or null. The library keeps what it needs; nothing else crosses.
#pragma once

extern "C" {
typedef void* (*platform_host_lookup)(const char* name);
typedef void (*platform_module_attach_function)(platform_host_lookup lookup);
}
