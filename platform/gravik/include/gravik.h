// Gravik.dll: the scanning engine's calling interface.
//
// The library talks to the engine's scanning and watch service (one process per machine, started by the
// first client that finds none) and hands its reports to the client through the callback table given to
// GRV_connect. Records keep the engine's field order and integer widths; pointers are native and texts are
// null-terminated wchar_t strings.
//
// Contracts:
// - Any thread may call any entry point. Records and texts passed in are copied before the call returns.
// - Callbacks run on one thread of the connection, one at a time and in the order the service sent them;
//   the records they get live only for the duration of the callback. A callback may call entry points of
//   its own connection, except GRV_close (refused with GRV_BAD_PARAMETERS).
// - After GRV_connect the connection first reports the engine state (0), the settings (1), the exclusions
//   (2), the schedule (13) and the real-time protection state (3). Every change of these, made by any client
//   of the machine, is reported to every connected client. A settings or schedule change is acknowledged by
//   the settings or schedule callback that reports it.
// - GRV_get_quarantine_items answers through callback 9 (operation 0, the whole list); GRV_scan_object
//   through callback 6 (when infected) followed by callback 4, both naming the object given, and only to the
//   connection that asked.
// - A running scan reports to every client: callback 7 when it starts, about every second and at its end;
//   each infection through callback 6 at once, followed by callback 4 naming its object; and its progress
//   through callback 4 (the object just scanned, the count of objects scanned so far) coalesced: for the
//   first object, then at most every 75 ms, and once more before the final state, so that the last
//   callback 4 of a scan counts every object. Callback 4 is no per-object event: a client that wants the
//   count takes the last one (the scan page shows progress at most every 200 ms anyway).
// - GRV_stop_watch_service brings the service down: every client gets callback 14, then the raw engine
//   state -1 when its connection drops. Later calls answer GRV_NOT_RUNNING.
// - GRV_close returns only after the last callback of the connection has returned; no callback follows.
//   Every connection must be closed before the library is unloaded.
// - Result codes: GRV_OK, GRV_BAD_PARAMETERS, GRV_NOT_RUNNING, GRV_FAILED.
//
// Infection actions (infection_record.action): 0 moved to the quarantine, 1 deleted, 2 disinfected, 3 reported
// only, 5 the action failed. Object type 1 is a file, 2 a memory object or a scanned buffer.
// Update states: 0 failed, 1 idle, 2 checking, 3 no update, 4 downloading, 5 applying, 6 finished,
// 7 cancelled. Raw engine states: -1 lost, 0 no definitions, 1 idle, 2 scanning memory, 3 scanning files,
// 4 scan canceling, 5 scan canceled, 6 scan finished.
#pragma once

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GRV_API __attribute__((visibility("default")))

enum {
  GRV_OK = 0,
  GRV_BAD_PARAMETERS = 1,
  GRV_NOT_RUNNING = 2,
  GRV_FAILED = 3,
};

typedef struct update_settings_record {
  const wchar_t* update_url;
  uint8_t use_proxy;
  const wchar_t* proxy_host;
  uint16_t proxy_port;
  const wchar_t* proxy_user;
  const wchar_t* proxy_password;
  uint8_t is_automatic;
} update_settings_record;

typedef struct engine_settings_record {
  const wchar_t* engine_version;
  const wchar_t* engine_def_version;
  int64_t engine_def_date;  // seconds since 1970
  uint8_t detect_spyware;
  uint8_t detect_viruses;
  uint8_t use_exclusions;
  const wchar_t* const* exclusions;
  uint32_t exclusion_count;
  uint8_t use_extensions;
  const wchar_t* const* extensions;
  uint32_t extension_count;
  uint8_t ap_scan_archives;
  int32_t ap_max_scan_file_size;  // kilobytes, 0 = no limit
  int32_t ap_max_scan_arc_size;
  int32_t ap_scan_type;
  int32_t ap_heu_level;
  uint8_t ap_try_disinfect;
  uint8_t ap_detect_only;
  update_settings_record upd_s;
} engine_settings_record;

typedef struct scan_options_record {
  uint8_t scan_memory;
  uint8_t scan_local_machine;
  const wchar_t* const* paths;
  uint32_t path_count;
  int32_t scan_type;
  int32_t heu_level;
  uint8_t use_extensions;
  uint8_t detect_spyware;
  uint8_t detect_viruses;
  uint8_t try_disinfect;
  uint8_t detect_only;
} scan_options_record;

typedef struct schedule_record {
  int32_t mode;  // 0 daily, 1 weekly, 2 monthly
  int64_t time;  // the next run, seconds since 1970
  uint32_t weekdays;
  int32_t day_of_month;
  scan_options_record scan_options;
  uint8_t enabled;
  int64_t last_scan_time;
} schedule_record;

typedef struct file_exclusion_entry {
  const wchar_t* key;
  const wchar_t* path;
} file_exclusion_entry;

typedef struct exclusions_record {
  const wchar_t* const* folders;
  uint32_t folder_count;
  const file_exclusion_entry* files;
  uint32_t file_count;
} exclusions_record;

typedef struct quarantine_entry_record {
  const wchar_t* folder;
  const wchar_t* file_name;
  const wchar_t* infection_name;
  int64_t size;  // bytes
  int64_t time;  // when quarantined, seconds since 1970
  const wchar_t* id;
} quarantine_entry_record;

typedef struct infection_record {
  const wchar_t* object;
  const wchar_t* name;
  const wchar_t* const* details;
  uint32_t detail_count;
  int32_t action;
  int32_t object_type;
  int32_t kind;  // 1 virus, 2 spyware, 3 complex
} infection_record;

typedef struct engine_callbacks {
  void (*state)(void* context, int32_t raw_state);                               // 0
  void (*settings)(void* context, const engine_settings_record* settings);       // 1
  void (*exclusions)(void* context, const exclusions_record* exclusions);        // 2
  void (*ap_state)(void* context, uint32_t on);                                  // 3: low byte
  void (*object_scanned)(void* context, const wchar_t* object, uint32_t count);  // 4
  void (*reserved5)(void* context);                                              // 5
  void (*scan_infection)(void* context, const infection_record* infection);      // 6
  void (*running_scan)(void* context, const scan_options_record* options, uint32_t elapsed_seconds, uint32_t objects,
                       const wchar_t* last_object);                             // 7
  void (*ap_scan_infection)(void* context, const infection_record* infection);  // 8
  void (*quarantine)(void* context, int32_t operation, uint32_t count,
                     const quarantine_entry_record* entries);           // 9
  void (*update_state)(void* context, int32_t raw_state);               // 10
  void (*update_progress)(void* context, int64_t done, int64_t total);  // 11
  void (*reserved12)(void* context);                                    // 12
  void (*schedule)(void* context, const schedule_record* schedule);     // 13
  void (*stop_watch_service)(void* context);                            // 14
} engine_callbacks;

// The twenty entry points, in their lookup order.
GRV_API uint32_t GRV_connect(void* context, const engine_callbacks* callbacks);  // 0 on failure
GRV_API int32_t GRV_close(uint32_t handle);
GRV_API int32_t GRV_get_engine_state(uint32_t handle, int32_t* raw_state);
GRV_API int32_t GRV_activate_protection(uint32_t handle);
GRV_API int32_t GRV_deactivate_protection(uint32_t handle);
GRV_API int32_t GRV_set_engine_settings(uint32_t handle, const engine_settings_record* settings);
GRV_API int32_t GRV_set_exclusions(uint32_t handle, const exclusions_record* exclusions);
// Replaces the settings' extension list.
GRV_API int32_t GRV_set_default_exts(uint32_t handle, const wchar_t* const* extensions, uint32_t count);
GRV_API int32_t GRV_get_quarantine_items(uint32_t handle);
GRV_API int32_t GRV_restore_quarantine_items(uint32_t handle, uint32_t count, const quarantine_entry_record* entries);
GRV_API int32_t GRV_delete_quarantine_items(uint32_t handle, uint32_t count, const quarantine_entry_record* entries);
GRV_API int32_t GRV_restore_and_exclude_quarantine_items(uint32_t handle, uint32_t count,
                                                         const quarantine_entry_record* entries);
GRV_API int32_t GRV_start_scanning(uint32_t handle, const scan_options_record* options);
GRV_API int32_t GRV_stop_scanning(uint32_t handle);
GRV_API int32_t GRV_scan_object(uint32_t handle, const wchar_t* object_name, const void* bytes, uint32_t size);
GRV_API int32_t GRV_start_updating(uint32_t handle);
GRV_API int32_t GRV_cancel_updating(uint32_t handle);
GRV_API int32_t GRV_set_schedule_settings(uint32_t handle, const schedule_record* schedule);
// The name of a "*.log" file of the service log folder (or its full path in that folder).
GRV_API int32_t GRV_delete_log_file(uint32_t handle, const wchar_t* log_file);
GRV_API int32_t GRV_stop_watch_service(uint32_t handle);

#ifdef __cplusplus
}
#endif
