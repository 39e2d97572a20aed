// The library's process-wide state between its load and its unload: its module handle, its product strings
// and data folders (config), its log ("Configurator", with the module's dispatcher joined to it), and the two
// exports' work.
//
// Loading does nothing but remember the module: the set-up that reads files and may show a message box runs
// on the first create_application, on the host's thread, outside the loader lock. Its outcome is kept: a
// failed set-up shows "Important configuration files are missing, please run installer in the repair mode."
// once, and every create_application of that load answers null.
#pragma once

#include <windows.h>

#include "ui/app/product_interfaces.h"

namespace ui_library {

// Process attach: remembers the module. Never fails.
void attach(HMODULE module);
// Process detach: "library detached", then the log is taken down. Swallows every failure.
void detach();
HMODULE module();

// The set-up, done once per load; true when it succeeded (now or before).
bool initialize();

// The exports' work: see create_application and shutdown_application.
htmlayout_product::application* create_application();
void shutdown_application(htmlayout_product::application* app);

}  // namespace ui_library
