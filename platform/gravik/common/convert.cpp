/*
 * Converts between flat records, which carry raw wide-string pointers and counts, and structures
 * that own their data. The from_record functions copy every text into std::wstring, so the result
 * owns all its data. Null texts become empty strings, and null lists become empty vectors. The
 * view types go the other way: each builds a record whose pointers refer to the source structure's
 * strings and to pointer arrays held by the view. Such a record is valid only while both the view
 * and its source are alive and unchanged.
 */
#include "convert.h"

#include <cstddef>

namespace gravik::convert {

namespace {

// A null pointer becomes an empty string.
std::wstring text(const wchar_t* t) { return t ? std::wstring(t) : std::wstring(); }

}  // namespace

// A null list gives an empty vector whatever count says; null entries become empty strings, so
// {L"a", nullptr} with count 2 gives {"a", ""}.
std::vector<std::wstring> from_list(const wchar_t* const* list, std::uint32_t count) {
  std::vector<std::wstring> out;
  if (!list) return out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(text(list[i]));
  return out;
}

settings from_record(const engine_settings_record& r) {
  settings s;
  s.engine_version = text(r.engine_version);
  s.engine_def_version = text(r.engine_def_version);
  s.engine_def_date = r.engine_def_date;
  // Every nonzero integer flag becomes true.
  s.detect_spyware = r.detect_spyware != 0;
  s.detect_viruses = r.detect_viruses != 0;
  s.use_exclusions = r.use_exclusions != 0;
  s.exclusions = from_list(r.exclusions, r.exclusion_count);
  s.use_extensions = r.use_extensions != 0;
  s.extensions = from_list(r.extensions, r.extension_count);
  s.ap_scan_archives = r.ap_scan_archives != 0;
  s.ap_max_scan_file_size = r.ap_max_scan_file_size;
  s.ap_max_scan_arc_size = r.ap_max_scan_arc_size;
  s.ap_scan_type = r.ap_scan_type;
  s.ap_heu_level = r.ap_heu_level;
  s.ap_try_disinfect = r.ap_try_disinfect != 0;
  s.ap_detect_only = r.ap_detect_only != 0;
  s.upd_s.update_url = text(r.upd_s.update_url);
  s.upd_s.use_proxy = r.upd_s.use_proxy != 0;
  s.upd_s.proxy_host = text(r.upd_s.proxy_host);
  s.upd_s.proxy_port = r.upd_s.proxy_port;
  s.upd_s.proxy_user = text(r.upd_s.proxy_user);
  s.upd_s.proxy_password = text(r.upd_s.proxy_password);
  s.upd_s.is_automatic = r.upd_s.is_automatic != 0;
  return s;
}

scan_options from_record(const scan_options_record& r) {
  scan_options s;
  s.scan_memory = r.scan_memory != 0;
  s.scan_local_machine = r.scan_local_machine != 0;
  s.paths = from_list(r.paths, r.path_count);
  s.scan_type = r.scan_type;
  s.heu_level = r.heu_level;
  s.use_extensions = r.use_extensions != 0;
  s.detect_spyware = r.detect_spyware != 0;
  s.detect_viruses = r.detect_viruses != 0;
  s.try_disinfect = r.try_disinfect != 0;
  s.detect_only = r.detect_only != 0;
  return s;
}

schedule from_record(const schedule_record& r) {
  schedule s;
  s.mode = r.mode;
  s.time = r.time;
  s.weekdays = r.weekdays;
  s.day_of_month = r.day_of_month;
  // The nested scan options go through their own overload.
  s.scan = from_record(r.scan_options);
  s.enabled = r.enabled != 0;
  s.last_scan_time = r.last_scan_time;
  return s;
}

exclusions from_record(const exclusions_record& r) {
  exclusions e;
  e.folders = from_list(r.folders, r.folder_count);
  // A null files pointer gives no entries, whatever file_count says.
  if (r.files) {
    for (std::uint32_t i = 0; i < r.file_count; ++i) e.files.push_back({text(r.files[i].key), text(r.files[i].path)});
  }
  return e;
}

quarantine_item from_record(const quarantine_entry_record& r) {
  // The brace order must follow quarantine_item's members: folder, file_name, infection_name,
  // size, time, id.
  return {text(r.folder), text(r.file_name), text(r.infection_name), r.size, r.time, text(r.id)};
}

std::vector<quarantine_item> from_records(const quarantine_entry_record* r, std::uint32_t count) {
  std::vector<quarantine_item> out;
  if (!r) return out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(from_record(r[i]));
  return out;
}

// Stores the c_str pointers of the elements of texts, not copies, so texts must outlive the list
// and stay unchanged.
text_list::text_list(const std::vector<std::wstring>& texts) {
  pointers_.reserve(texts.size());
  for (const auto& t : texts) pointers_.push_back(t.c_str());
}

settings_view::settings_view(const settings& s) : exclusions(s.exclusions), extensions(s.extensions) {
  record.engine_version = s.engine_version.c_str();
  record.engine_def_version = s.engine_def_version.c_str();
  record.engine_def_date = s.engine_def_date;
  record.detect_spyware = s.detect_spyware;
  record.detect_viruses = s.detect_viruses;
  record.use_exclusions = s.use_exclusions;
  // These pointers refer to this view's own lists, which in turn point into s.exclusions and
  // s.extensions.
  record.exclusions = exclusions.data();
  record.exclusion_count = exclusions.size();
  record.use_extensions = s.use_extensions;
  record.extensions = extensions.data();
  record.extension_count = extensions.size();
  record.ap_scan_archives = s.ap_scan_archives;
  record.ap_max_scan_file_size = s.ap_max_scan_file_size;
  record.ap_max_scan_arc_size = s.ap_max_scan_arc_size;
  record.ap_scan_type = s.ap_scan_type;
  record.ap_heu_level = s.ap_heu_level;
  record.ap_try_disinfect = s.ap_try_disinfect;
  record.ap_detect_only = s.ap_detect_only;
  record.upd_s.update_url = s.upd_s.update_url.c_str();
  record.upd_s.use_proxy = s.upd_s.use_proxy;
  record.upd_s.proxy_host = s.upd_s.proxy_host.c_str();
  record.upd_s.proxy_port = s.upd_s.proxy_port;
  record.upd_s.proxy_user = s.upd_s.proxy_user.c_str();
  record.upd_s.proxy_password = s.upd_s.proxy_password.c_str();
  record.upd_s.is_automatic = s.upd_s.is_automatic;
}

scan_options_view::scan_options_view(const scan_options& s) : paths(s.paths) {
  record.scan_memory = s.scan_memory;
  record.scan_local_machine = s.scan_local_machine;
  record.paths = paths.data();
  record.path_count = paths.size();
  record.scan_type = s.scan_type;
  record.heu_level = s.heu_level;
  record.use_extensions = s.use_extensions;
  record.detect_spyware = s.detect_spyware;
  record.detect_viruses = s.detect_viruses;
  record.try_disinfect = s.try_disinfect;
  record.detect_only = s.detect_only;
}

schedule_view::schedule_view(const schedule& s) : scan(s.scan) {
  record.mode = s.mode;
  record.time = s.time;
  record.weekdays = s.weekdays;
  record.day_of_month = s.day_of_month;
  // The nested record is copied by value; its paths pointer still refers to the list inside the
  // member scan.
  record.scan_options = scan.record;
  record.enabled = s.enabled;
  record.last_scan_time = s.last_scan_time;
}

exclusions_view::exclusions_view(const exclusions& e) : folders(e.folders) {
  files.reserve(e.files.size());
  for (const auto& f : e.files) files.push_back({f.key.c_str(), f.path.c_str()});
  record.folders = folders.data();
  record.folder_count = folders.size();
  // An empty list is passed as null rather than as the data pointer of an empty vector.
  record.files = files.empty() ? nullptr : files.data();
  record.file_count = static_cast<std::uint32_t>(files.size());
}

infection_view::infection_view(const infection& i) : details(i.details) {
  record.object = i.object.c_str();
  record.name = i.name.c_str();
  record.details = details.data();
  record.detail_count = details.size();
  record.action = i.action;
  record.object_type = i.object_type;
  record.kind = i.kind;
}

// Each record's texts point into items, which must outlive this view.
quarantine_view::quarantine_view(const std::vector<quarantine_item>& items) {
  records.reserve(items.size());
  for (const auto& q : items)
    records.push_back({q.folder.c_str(), q.file_name.c_str(), q.infection_name.c_str(), q.size, q.time, q.id.c_str()});
}

}  // namespace gravik::convert

// The callback table keeps its fifteen slots, the quarantine entry its field order and widths.
static_assert(sizeof(engine_callbacks) == 15 * sizeof(void*));
// The three text pointers come first, with no padding before size.
static_assert(offsetof(quarantine_entry_record, size) == 3 * sizeof(void*));
static_assert(sizeof(infection_record::kind) == 4 && sizeof(schedule_record::time) == 8);
