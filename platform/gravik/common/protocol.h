// The conversation between Gravik.dll and the service.
//
// The client opens with `hello` (protocol version); the service answers with a reply and then the first
// reports as events. Every other request is answered by exactly one reply, whose payload starts with the
// 32-bit result code. Events carry the callback slot of gravik.h as their type (event_base + slot).
#pragma once

#include <cstdint>

namespace gravik::protocol {

constexpr std::uint32_t version = 1;

enum request : std::uint16_t {
  hello = 1,
  get_engine_state,
  activate_protection,
  deactivate_protection,
  set_engine_settings,
  set_exclusions,
  set_default_exts,
  get_quarantine_items,
  restore_quarantine_items,
  delete_quarantine_items,
  restore_and_exclude_quarantine_items,
  start_scanning,
  stop_scanning,
  scan_object,
  start_updating,
  cancel_updating,
  set_schedule_settings,
  delete_log_file,
  stop_watch_service,
  control,  // a test or maintenance command (text); see control.h
};

constexpr std::uint16_t reply = 100;
constexpr std::uint16_t event_base = 200;

// Callback slots of the engine_callbacks table.
enum slot : std::uint16_t {
  cb_state = 0,
  cb_settings = 1,
  cb_exclusions = 2,
  cb_ap_state = 3,
  cb_object_scanned = 4,
  cb_scan_infection = 6,
  cb_running_scan = 7,
  cb_ap_infection = 8,
  cb_quarantine = 9,
  cb_update_state = 10,
  cb_update_progress = 11,
  cb_schedule = 13,
  cb_stop_watch_service = 14,
  cb_count = 15,
};

// The entry point name a request stands for ("GRV_..."), for the journal and the scripts.
const char* request_name(std::uint16_t type);

}  // namespace gravik::protocol
