// The layer's implementations that its own stand-in libraries reach by name (platform/module_services.h).
#pragma once

namespace platform::win32 {

// The entry point of that name, or null.
void* host_entry_point(const char* name);

}  // namespace platform::win32
