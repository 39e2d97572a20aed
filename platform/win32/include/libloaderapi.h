// libloaderapi: filled in as the system's code comes to need it.
#pragma once

#include "windef.h"

// NULL names the process's own executable module.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
