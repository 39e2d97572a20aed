// The user-interface library's entry point and exports (one shared object per edition, built from this file
// and the ui_app library; the edition's string table names the product).
#include <windows.h>

#include "ui/app/library_state.h"

#define UI_EXPORT extern "C" __attribute__((visibility("default")))

UI_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      ui_library::attach(instance);
      break;
    case DLL_PROCESS_DETACH:
      ui_library::detach();
      break;
    default:
      break;
  }
  return TRUE;
}

UI_EXPORT htmlayout_product::application* create_application() { return ui_library::create_application(); }

UI_EXPORT void shutdown_application(htmlayout_product::application* app) { ui_library::shutdown_application(app); }
