// The engine's records on the program's side: plain value types with owned strings and lists, converted from
// and to the library's records by the engine connection, and the engine's enumerations.
//
// Value types: copy them freely between threads; nothing here is shared or locked.
#pragma once

#include <bitset>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace av {

// The engine's raw state 0 arrives as -1 (no name: the engine has no definitions yet).
enum engine_state : std::int32_t {
  bad = 0,
  idle = 1,
  scanning_memory = 2,
  scanning_files = 3,
  scan_is_canceling = 4,
  scan_canceled = 5,
  scan_finsihed = 6,
};

enum update_state : std::int32_t {
  update_failed = 0,
  update_idle = 1,
  update_checking = 2,
  update_not_available = 3,
  update_downloading = 4,
  update_applying = 5,
  update_finished = 6,
  update_cancelled = 7,
};

enum quarantine_operation : std::int32_t {
  quarantine_added = 0,
  quarantine_restored = 1,
  quarantine_deleted = 2,
  quarantine_failed = 3,
};

// Log texts: "bad" ... "scan finished", "unknown" for anything else (including -1); "failed" ... "cancelled",
// "unknown".
const char* engine_state_text(std::int32_t state);
const char* update_state_text(std::int32_t state);

struct update_settings {
  std::wstring update_url;
  bool use_proxy = false;
  std::int32_t proxy_type = 0;  // 0 HTTP, 1 SOCKS; kept by the program, never sent to the engine
  std::wstring proxy_host;
  std::uint16_t proxy_port = 0;
  std::wstring proxy_user;
  std::wstring proxy_password;
  bool is_automatic = false;

  // Ignores proxy_type.
  bool operator==(const update_settings& other) const;
};

struct engine_settings {
  std::wstring engine_version;  // received only
  std::wstring engine_def_version;
  std::int64_t engine_def_date = 0;  // seconds since 1970
  bool detect_spyware = false;
  bool detect_viruses = false;
  bool use_exclusions = false;
  std::vector<std::wstring> unsent_exclusions;  // kept with the settings only, never exchanged
  std::vector<std::wstring> exclusions;
  bool use_extensions = false;
  std::vector<std::wstring> extensions;
  bool ap_scan_archives = false;
  std::int32_t ap_max_scan_file_size = 0;  // kilobytes
  std::int32_t ap_scan_type = 0;           // 0, 1, 2
  std::int32_t ap_heu_level = 0;           // 0 normal, 1 off, 2 high
  bool ap_try_disinfect = false;
  bool ap_detect_only = false;
  update_settings upd_s;

  // Ignores both versions, the definitions date and unsent_exclusions.
  bool operator==(const engine_settings& other) const;
};

struct scan_settings {
  bool scan_memory = false;
  bool scan_local_machine = false;
  std::vector<std::wstring> paths;
  std::int32_t scan_type = 0;
  std::int32_t heu_level = 0;
  bool detect_spyware = false;
  bool detect_viruses = false;
  bool use_extensions = false;
  bool try_disinfect = false;
  bool detect_only = false;
};

struct schedule_settings {
  std::int32_t mode = 0;  // 0 daily, 1 weekly, 2 monthly
  std::int64_t time = 0;  // the next run, seconds since 1970
  std::bitset<7> weekdays;
  std::int32_t day_of_month = 0;
  scan_settings scan;
  bool enabled = false;
  std::int64_t last_scan_time = 0;  // seconds since 1970
};

// One quarantined object, as the engine lists it; passes unchanged to the engine and back.
struct quarantine_item {
  std::wstring folder;
  std::wstring file_name;
  std::wstring infection_name;  // the third text: the quarantine list's first column
  std::int64_t size = 0;
  std::int64_t time = 0;  // seconds since 1970
  std::wstring id;        // the quarantine list's unique row name
};

struct infection {
  std::wstring object;
  std::wstring name;
  std::vector<std::wstring> details;
  std::int32_t action = 0;       // 0, 1, 2, 3, 4 or 5
  std::int32_t object_type = 0;  // 1 or 2
  std::int32_t kind = 0;         // 1 virus, 2 spyware, 3 complex
};

struct file_exclusion {
  std::wstring path;  // what the white list shows
  std::wstring key;   // by which it is removed
};

// "scheduler is enabled, weekly 0000100, next at <date>, last at <date>" (dates in local time, ANSI code page).
std::ostream& describe_schedule(std::ostream& out, const schedule_settings& schedule);

// Seconds since 1970 as the local date and time in the user's format; empty when it cannot be converted.
std::wstring local_date_text(std::int64_t seconds);

}  // namespace av
