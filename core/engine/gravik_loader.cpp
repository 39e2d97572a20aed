/*
 * Loads the engine library from a path, resolves its twenty exports into one shared table, and
 * frees the library when the Loader is destroyed. Every constructor runs the same lookups in the
 * same order and stops at the first absent name. functions() hands out the table that look_up
 * fills.
 */
#include "core/engine/gravik_loader.h"

#include <shlobj.h>

#include <utility>

#include "foundation/exception.h"

namespace Gravik {
namespace {

entry_points table;

template <class F>
bool look_up(HMODULE module, const char* name, F& slot) {
  // F is deduced from the table slot, so the raw address is cast straight to that entry's own
  // function type.
  const F found = reinterpret_cast<F>(GetProcAddress(module, name));
  if (!found) return false;
  // Every Loader refills the table; a value is written only when it changes, which happens only after the
  // library was unloaded by its last Loader, when no one can be calling through the table.
  if (slot != found) slot = found;
  return true;
}

}  // namespace

const entry_points& functions() { return table; }

Loader::Loader(const std::wstring& library_path) {
  module_ = LoadLibraryW(library_path.c_str());
  if (!module_) throw replay::exception_w(L"Gravik.dll is not found. errCode %d", static_cast<int>(GetLastError()));
  const char* missing = nullptr;
// Once missing is set, the remaining lookups are skipped, so the error names the first absent
// export in table order.
#define GRAVIK_LOOK_UP(name) \
  if (!missing && !look_up(module_, #name, table.name)) missing = #name
  GRAVIK_LOOK_UP(GRV_connect);
  GRAVIK_LOOK_UP(GRV_close);
  GRAVIK_LOOK_UP(GRV_get_engine_state);
  GRAVIK_LOOK_UP(GRV_activate_protection);
  GRAVIK_LOOK_UP(GRV_deactivate_protection);
  GRAVIK_LOOK_UP(GRV_set_engine_settings);
  GRAVIK_LOOK_UP(GRV_set_exclusions);
  GRAVIK_LOOK_UP(GRV_set_default_exts);
  GRAVIK_LOOK_UP(GRV_get_quarantine_items);
  GRAVIK_LOOK_UP(GRV_restore_quarantine_items);
  GRAVIK_LOOK_UP(GRV_delete_quarantine_items);
  GRAVIK_LOOK_UP(GRV_restore_and_exclude_quarantine_items);
  GRAVIK_LOOK_UP(GRV_start_scanning);
  GRAVIK_LOOK_UP(GRV_stop_scanning);
  GRAVIK_LOOK_UP(GRV_scan_object);
  GRAVIK_LOOK_UP(GRV_start_updating);
  GRAVIK_LOOK_UP(GRV_cancel_updating);
  GRAVIK_LOOK_UP(GRV_set_schedule_settings);
  GRAVIK_LOOK_UP(GRV_delete_log_file);
  GRAVIK_LOOK_UP(GRV_stop_watch_service);
#undef GRAVIK_LOOK_UP
  if (missing) {
    // The library is freed here because a constructor that throws never reaches the destructor;
    // module_ is left null.
    FreeLibrary(std::exchange(module_, nullptr));
    throw replay::exception_w(L"Gravik.dll does not export %S", missing);
  }
}

Loader::~Loader() {
  if (module_) FreeLibrary(module_);
}

}  // namespace Gravik

namespace av {

std::wstring engine_library_path() {
  wchar_t folder[MAX_PATH] = {};
  // Returns empty when the shell cannot resolve the common program-files folder into the MAX_PATH
  // buffer.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, folder))) return {};
  return std::wstring(folder) + L"\\Lorvensa\\Gravik\\Gravik.dll";
}

}  // namespace av
