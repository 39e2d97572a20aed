// Loading the scanning engine's library, Gravik.dll, and the table of its twenty entry points.
//
// One Gravik::Loader per engine connection keeps the library loaded for as long as the connection lives. The
// entry points are held in one process-wide table (Gravik::functions), filled again by every Loader that is
// made; a loaded library has one address, so every refill writes the same values. Callers reach the engine only
// through this table and only while a Loader of theirs lives.
//
// A library that does not export all twenty names is refused when it is loaded: an entry point that was not
// found is never called.
#pragma once

#include <gravik.h>
#include <windows.h>

#include <string>

namespace Gravik {

// The entry points, in their lookup order.
struct entry_points {
  decltype(&::GRV_connect) GRV_connect = nullptr;
  decltype(&::GRV_close) GRV_close = nullptr;
  decltype(&::GRV_get_engine_state) GRV_get_engine_state = nullptr;
  decltype(&::GRV_activate_protection) GRV_activate_protection = nullptr;
  decltype(&::GRV_deactivate_protection) GRV_deactivate_protection = nullptr;
  decltype(&::GRV_set_engine_settings) GRV_set_engine_settings = nullptr;
  decltype(&::GRV_set_exclusions) GRV_set_exclusions = nullptr;
  decltype(&::GRV_set_default_exts) GRV_set_default_exts = nullptr;  // looked up, never called
  decltype(&::GRV_get_quarantine_items) GRV_get_quarantine_items = nullptr;
  decltype(&::GRV_restore_quarantine_items) GRV_restore_quarantine_items = nullptr;
  decltype(&::GRV_delete_quarantine_items) GRV_delete_quarantine_items = nullptr;
  decltype(&::GRV_restore_and_exclude_quarantine_items) GRV_restore_and_exclude_quarantine_items = nullptr;
  decltype(&::GRV_start_scanning) GRV_start_scanning = nullptr;
  decltype(&::GRV_stop_scanning) GRV_stop_scanning = nullptr;
  decltype(&::GRV_scan_object) GRV_scan_object = nullptr;
  decltype(&::GRV_start_updating) GRV_start_updating = nullptr;
  decltype(&::GRV_cancel_updating) GRV_cancel_updating = nullptr;
  decltype(&::GRV_set_schedule_settings) GRV_set_schedule_settings = nullptr;
  decltype(&::GRV_delete_log_file) GRV_delete_log_file = nullptr;
  decltype(&::GRV_stop_watch_service) GRV_stop_watch_service = nullptr;
};

// The process-wide table. Valid while at least one Loader lives.
const entry_points& functions();

class Loader {
 public:
  // Loads the library and fills the table. Throws replay::exception_w "Gravik.dll is not found. errCode %d"
  // (the system error code) when it cannot be loaded, and "Gravik.dll does not export %s" (the library is
  // freed again) when a name is missing.
  explicit Loader(const std::wstring& library_path);
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

 private:
  HMODULE module_ = nullptr;
};

}  // namespace Gravik

namespace av {

// The common program-files folder + "\Lorvensa\Gravik\Gravik.dll"; empty when that folder cannot be found.
std::wstring engine_library_path();

}  // namespace av
