/*
 * Maps a request type number to the entry-point name it stands for, so the journal and scripts can
 * name requests. Each answer is a string literal, which stays valid for the life of the program
 * and is never null.
 */
#include "protocol.h"

namespace gravik::protocol {

const char* request_name(std::uint16_t type) {
  switch (type) {
    // The opening request shows under the connect entry point's name rather than under its own
    // name.
    case hello:
      return "GRV_connect";
    case get_engine_state:
      return "GRV_get_engine_state";
    case activate_protection:
      return "GRV_activate_protection";
    case deactivate_protection:
      return "GRV_deactivate_protection";
    case set_engine_settings:
      return "GRV_set_engine_settings";
    case set_exclusions:
      return "GRV_set_exclusions";
    case set_default_exts:
      return "GRV_set_default_exts";
    case get_quarantine_items:
      return "GRV_get_quarantine_items";
    case restore_quarantine_items:
      return "GRV_restore_quarantine_items";
    case delete_quarantine_items:
      return "GRV_delete_quarantine_items";
    case restore_and_exclude_quarantine_items:
      return "GRV_restore_and_exclude_quarantine_items";
    case start_scanning:
      return "GRV_start_scanning";
    case stop_scanning:
      return "GRV_stop_scanning";
    case scan_object:
      return "GRV_scan_object";
    case start_updating:
      return "GRV_start_updating";
    case cancel_updating:
      return "GRV_cancel_updating";
    case set_schedule_settings:
      return "GRV_set_schedule_settings";
    case delete_log_file:
      return "GRV_delete_log_file";
    case stop_watch_service:
      return "GRV_stop_watch_service";
    // Control commands have no entry point, so they get a plain name.
    case control:
      return "control";
    // Any other value answers "unknown", including the reply and event types.
    default:
      return "unknown";
  }
}

}  // namespace gravik::protocol
