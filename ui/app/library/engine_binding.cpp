// The library binds the HTML engine's functions on first use; this is where it says where the engine comes from:
// trhtml.dll from the library's own folder, never from the search path (see ui/html/engine_library.h).
#include <delayimp.h>

#include "ui/app/library_state.h"
#include "ui/html/engine_library.h"

namespace {

FARPROC WINAPI engine_binding_hook(unsigned note, PDelayLoadInfo info) {
  if (note != dliNotePreLoadLibrary || !info) return nullptr;
  // The module is known from the entry point, which runs before any call; without it the folder is unknown.
  const HMODULE own = ui_library::module();
  if (!own) return nullptr;
  return reinterpret_cast<FARPROC>(trhtml::load_delayed_library(info->szDll, own));
}

}  // namespace

extern "C" const PfnDliHook __pfnDliNotifyHook2 = engine_binding_hook;
