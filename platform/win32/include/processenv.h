// The process environment as Windows programs see it.
#pragma once

#include "windef.h"

// The command line this process was started with: the text its starter gave CreateProcessW (when this
// process was started that way), else the host arguments joined with the Windows quoting rules. The text is
// owned by the process and lives as long as it.
LPWSTR GetCommandLineW();
