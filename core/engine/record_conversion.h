// Between the engine library's plain records (gravik.h) and the program's records (engine_records.h).
//
// The *_view types build a plain record over a program record: the texts and lists point into the view, so the
// view must outlive every use of its record (the library copies what it is given before the call returns).
// The from_* functions copy a received record; a null text becomes an empty string. Values outside a code's
// range are mapped as the engine connection expects (see each function).
#pragma once

#include <gravik.h>

#include <string>
#include <vector>

#include "core/engine/engine_records.h"

namespace av::records {

// 1 and 2 are kept, everything else becomes 0 (scan type, heuristics level, schedule mode).
inline std::int32_t one_or_two(std::int32_t value) { return value == 1 || value == 2 ? value : 0; }

std::wstring text(const wchar_t* value);
std::vector<std::wstring> list(const wchar_t* const* items, std::uint32_t count);

// Copies the record into settings: texts, flags and lists; ap_scan_type and ap_heu_level as one_or_two;
// ap_max_scan_arc_size is not taken; unsent_exclusions and upd_s.proxy_type stay as they are.
void copy_into(engine_settings& settings, const engine_settings_record& record);
// Copies the record into a schedule: mode as one_or_two, weekdays masked to seven bits; of the scan options
// everything but try_disinfect and detect_only (which stay as they are).
void copy_into(schedule_settings& schedule, const schedule_record& record);
// The options of a running scan; scan_type and heu_level as one_or_two.
scan_settings from_record(const scan_options_record& record);
// action 0, 1, 2, 4, 5 kept, else 3; object_type 1 kept, else 2; kind 2, 3 kept, else 1.
infection from_record(const infection_record& record);
std::vector<quarantine_item> from_records(const quarantine_entry_record* entries, std::uint32_t count);

struct pointer_list {
  explicit pointer_list(const std::vector<std::wstring>& items);
  pointer_list(const pointer_list&) = delete;
  pointer_list& operator=(const pointer_list&) = delete;
  const wchar_t* const* data() const { return pointers.empty() ? nullptr : pointers.data(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(pointers.size()); }
  std::vector<const wchar_t*> pointers;
};

// ap_max_scan_arc_size is always 300; ap_scan_type and ap_heu_level as one_or_two.
struct settings_view {
  explicit settings_view(const engine_settings& settings);
  engine_settings_record record{};

 private:
  pointer_list exclusions_, extensions_;
};

// scan_type and heu_level as one_or_two.
struct scan_options_view {
  explicit scan_options_view(const scan_settings& settings);
  scan_options_record record{};

 private:
  pointer_list paths_;
};

// mode, scan_type and heu_level as one_or_two; use_extensions, try_disinfect, detect_only and last_scan_time
// are left 0.
struct schedule_view {
  explicit schedule_view(const schedule_settings& schedule);
  schedule_record record{};

 private:
  pointer_list paths_;
};

struct exclusions_view {
  exclusions_view(const std::vector<std::wstring>& folders, const std::vector<file_exclusion>& files);
  exclusions_record record{};

 private:
  pointer_list folders_;
  std::vector<file_exclusion_entry> files_;
};

struct quarantine_view {
  explicit quarantine_view(const std::vector<quarantine_item>& items);
  std::vector<quarantine_entry_record> records;
  const quarantine_entry_record* data() const { return records.empty() ? nullptr : records.data(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(records.size()); }
};

// Log descriptions. The proxy password is never written: it shows as "<set>" or "<empty>".
std::wstring describe(const engine_settings_record& record);
std::wstring describe(const scan_options_record& record);
std::wstring describe(const schedule_record& record);

}  // namespace av::records
