/*
 * Converts between the engine library's plain records and the program's value types, in both
 * directions. Incoming records are deep-copied through text and list, which turn null pointers
 * into empty strings and lists, while codes are clamped with one_or_two or fixed fallbacks.
 * Outgoing views keep a pointer_list or entry vector alive beside the plain record they fill, and
 * the record's texts point into the program values passed in. The describe functions format
 * received records as log text and reuse local_date_text for times.
 */
#include "core/engine/record_conversion.h"

#include <sstream>

namespace av::records {

// Null maps to an empty string; a non-null pointer is read up to its terminating zero.
std::wstring text(const wchar_t* value) { return value ? std::wstring(value) : std::wstring(); }

std::vector<std::wstring> list(const wchar_t* const* items, std::uint32_t count) {
  std::vector<std::wstring> out;
  // A null array gives an empty list whatever count says; a null element inside the array becomes
  // an empty string.
  if (!items) return out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(text(items[i]));
  return out;
}

// Lists are replaced, not merged with what settings held before.
void copy_into(engine_settings& s, const engine_settings_record& r) {
  s.engine_version = text(r.engine_version);
  s.engine_def_version = text(r.engine_def_version);
  s.engine_def_date = r.engine_def_date;
  s.detect_spyware = r.detect_spyware != 0;
  s.detect_viruses = r.detect_viruses != 0;
  s.use_exclusions = r.use_exclusions != 0;
  s.exclusions = list(r.exclusions, r.exclusion_count);
  s.use_extensions = r.use_extensions != 0;
  s.extensions = list(r.extensions, r.extension_count);
  s.ap_scan_archives = r.ap_scan_archives != 0;
  s.ap_max_scan_file_size = r.ap_max_scan_file_size;
  s.ap_scan_type = one_or_two(r.ap_scan_type);
  s.ap_heu_level = one_or_two(r.ap_heu_level);
  s.ap_try_disinfect = r.ap_try_disinfect != 0;
  s.ap_detect_only = r.ap_detect_only != 0;
  s.upd_s.update_url = text(r.upd_s.update_url);
  s.upd_s.use_proxy = r.upd_s.use_proxy != 0;
  s.upd_s.proxy_host = text(r.upd_s.proxy_host);
  s.upd_s.proxy_port = r.upd_s.proxy_port;
  s.upd_s.proxy_user = text(r.upd_s.proxy_user);
  s.upd_s.proxy_password = text(r.upd_s.proxy_password);
  s.upd_s.is_automatic = r.upd_s.is_automatic != 0;
}

void copy_into(schedule_settings& s, const schedule_record& r) {
  s.mode = one_or_two(r.mode);
  s.time = r.time;
  // Only the low seven bits are kept before the bitset is built: a raw 0x84 becomes 0x04, bit 2
  // alone.
  s.weekdays = std::bitset<7>(r.weekdays & 0x7F);
  s.day_of_month = r.day_of_month;
  s.enabled = r.enabled != 0;
  s.last_scan_time = r.last_scan_time;
  const scan_options_record& o = r.scan_options;
  s.scan.scan_memory = o.scan_memory != 0;
  s.scan.scan_local_machine = o.scan_local_machine != 0;
  s.scan.scan_type = one_or_two(o.scan_type);
  s.scan.heu_level = one_or_two(o.heu_level);
  s.scan.use_extensions = o.use_extensions != 0;
  s.scan.detect_spyware = o.detect_spyware != 0;
  s.scan.detect_viruses = o.detect_viruses != 0;
  s.scan.paths = list(o.paths, o.path_count);
}

scan_settings from_record(const scan_options_record& o) {
  scan_settings s;
  s.scan_memory = o.scan_memory != 0;
  s.scan_local_machine = o.scan_local_machine != 0;
  s.paths = list(o.paths, o.path_count);
  s.scan_type = one_or_two(o.scan_type);
  s.heu_level = one_or_two(o.heu_level);
  s.use_extensions = o.use_extensions != 0;
  s.detect_spyware = o.detect_spyware != 0;
  s.detect_viruses = o.detect_viruses != 0;
  s.try_disinfect = o.try_disinfect != 0;
  s.detect_only = o.detect_only != 0;
  return s;
}

infection from_record(const infection_record& r) {
  infection i;
  i.object = text(r.object);
  i.name = text(r.name);
  i.details = list(r.details, r.detail_count);
  // Codes 0, 1, 2, 4 and 5 pass through; 3 and every unknown code, such as 7 or -1, land on 3.
  switch (r.action) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
      i.action = r.action;
      break;
    default:
      i.action = 3;
  }
  // Example: object_type 0 becomes 2, and kind 0 or 4 becomes 1.
  i.object_type = r.object_type == 1 ? 1 : 2;
  i.kind = r.kind == 2 || r.kind == 3 ? r.kind : 1;
  return i;
}

std::vector<quarantine_item> from_records(const quarantine_entry_record* entries, std::uint32_t count) {
  std::vector<quarantine_item> items;
  // The same rule as list applies: a null array yields no items even when count is nonzero.
  if (!entries) return items;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const quarantine_entry_record& e = entries[i];
    // Fields are filled in aggregate order: folder, file name, infection name, size, time, id.
    items.push_back({text(e.folder), text(e.file_name), text(e.infection_name), e.size, e.time, text(e.id)});
  }
  return items;
}

pointer_list::pointer_list(const std::vector<std::wstring>& items) {
  pointers.reserve(items.size());
  // The list stores c_str pointers into the given strings, so those strings must stay alive and
  // unchanged while the list is used. Copying is deleted, which also makes every view that holds a
  // pointer_list non-copyable, so a record's array pointers stay tied to the object that filled
  // them.
  for (const auto& item : items) pointers.push_back(item.c_str());
}

settings_view::settings_view(const engine_settings& s) : exclusions_(s.exclusions), extensions_(s.extensions) {
  // These pointers go into the settings passed in, not into the view, so those settings must also
  // outlive the record.
  record.engine_version = s.engine_version.c_str();
  record.engine_def_version = s.engine_def_version.c_str();
  record.engine_def_date = s.engine_def_date;
  record.detect_spyware = s.detect_spyware;
  record.detect_viruses = s.detect_viruses;
  record.use_exclusions = s.use_exclusions;
  record.exclusions = exclusions_.data();
  // Counts are the pointer lists' sizes, already narrowed to 32 bits; an empty list sends a null
  // array with count 0.
  record.exclusion_count = exclusions_.size();
  record.use_extensions = s.use_extensions;
  record.extensions = extensions_.data();
  record.extension_count = extensions_.size();
  record.ap_scan_archives = s.ap_scan_archives;
  record.ap_max_scan_file_size = s.ap_max_scan_file_size;
  // The archive size limit is a constant here because engine_settings has no field to hold it.
  record.ap_max_scan_arc_size = 300;
  record.ap_scan_type = one_or_two(s.ap_scan_type);
  record.ap_heu_level = one_or_two(s.ap_heu_level);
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

scan_options_view::scan_options_view(const scan_settings& s) : paths_(s.paths) {
  record.scan_memory = s.scan_memory;
  record.scan_local_machine = s.scan_local_machine;
  record.paths = paths_.data();
  record.path_count = paths_.size();
  record.scan_type = one_or_two(s.scan_type);
  record.heu_level = one_or_two(s.heu_level);
  record.use_extensions = s.use_extensions;
  record.detect_spyware = s.detect_spyware;
  record.detect_viruses = s.detect_viruses;
  record.try_disinfect = s.try_disinfect;
  record.detect_only = s.detect_only;
}

// Only the paths need storage in the view; every other scan option is a plain value copied into
// the record.
schedule_view::schedule_view(const schedule_settings& s) : paths_(s.scan.paths) {
  record.mode = one_or_two(s.mode);
  record.time = s.time;
  // to_ulong of a seven-bit set always fits, giving a value from 0 to 127.
  record.weekdays = static_cast<std::uint32_t>(s.weekdays.to_ulong());
  record.day_of_month = s.day_of_month;
  record.enabled = s.enabled;
  scan_options_record& o = record.scan_options;
  o.scan_memory = s.scan.scan_memory;
  o.scan_local_machine = s.scan.scan_local_machine;
  o.paths = paths_.data();
  o.path_count = paths_.size();
  o.scan_type = one_or_two(s.scan.scan_type);
  o.heu_level = one_or_two(s.scan.heu_level);
  o.detect_spyware = s.scan.detect_spyware;
  o.detect_viruses = s.scan.detect_viruses;
}

exclusions_view::exclusions_view(const std::vector<std::wstring>& folders, const std::vector<file_exclusion>& files)
    : folders_(folders) {
  files_.reserve(files.size());
  // Each entry is built key first, then path, from the caller's strings, which must outlive the
  // record.
  for (const auto& f : files) files_.push_back({f.key.c_str(), f.path.c_str()});
  record.folders = folders_.data();
  record.folder_count = folders_.size();
  // An empty list is sent as a null pointer with count 0, matching pointer_list::data.
  record.files = files_.empty() ? nullptr : files_.data();
  record.file_count = static_cast<std::uint32_t>(files_.size());
}

quarantine_view::quarantine_view(const std::vector<quarantine_item>& items) {
  records.reserve(items.size());
  // The vector is reserved to its final size first, so pushing never reallocates partway through;
  // every record points into the given items' strings.
  for (const auto& q : items)
    records.push_back({q.folder.c_str(), q.file_name.c_str(), q.infection_name.c_str(), q.size, q.time, q.id.c_str()});
}

namespace {

std::wstring quoted_list(const wchar_t* const* items, std::uint32_t count) {
  std::wstring out;
  // list treats a null array as empty, so both null and zero-length input print as [].
  for (const auto& item : list(items, count)) {
    if (!out.empty()) out += L", ";
    out += item;
  }
  return L"[" + out + L"]";
}

}  // namespace

std::wstring describe(const engine_settings_record& r) {
  std::wostringstream out;
  // Flags go through int() so they print as digits; the definitions date appears in local time, or
  // empty when it cannot be converted.
  out << L"engine_def_date: " << local_date_text(r.engine_def_date) << L" engine_def_version: "
      << text(r.engine_def_version) << L" engine_version: " << text(r.engine_version) << L" detect_spyware: "
      << int(r.detect_spyware) << L" detect_viruses: " << int(r.detect_viruses) << L" use_exclusions: "
      << int(r.use_exclusions) << L" use_extensions: " << int(r.use_extensions) << L" ap_heu_level: " << r.ap_heu_level
      << L" ap_max_scan_arc_size: " << r.ap_max_scan_arc_size << L" ap_max_scan_file_size: " << r.ap_max_scan_file_size
      << L" ap_scan_archives: " << int(r.ap_scan_archives) << L" ap_scan_type: " << r.ap_scan_type
      << L" ap_try_disinfect: " << int(r.ap_try_disinfect) << L" ap_detect_only: " << int(r.ap_detect_only)
      << L" upd_s.is_automatic: " << int(r.upd_s.is_automatic) << L" upd_s.proxy_host: " << text(r.upd_s.proxy_host)
      << L" upd_s.proxy_port: " << r.upd_s.proxy_port << L" upd_s.proxy_password: "
      << (text(r.upd_s.proxy_password).empty() ? L"<empty>" : L"<set>") << L" upd_s.proxy_user: "
      << text(r.upd_s.proxy_user) << L" upd_s.update_url: " << text(r.upd_s.update_url) << L" upd_s.use_proxy: "
      << int(r.upd_s.use_proxy) << L" exclusions: " << quoted_list(r.exclusions, r.exclusion_count) << L" extensions: "
      << quoted_list(r.extensions, r.extension_count);
  return out.str();
}

std::wstring describe(const scan_options_record& o) {
  std::wostringstream out;
  // Each line ends with CR LF, and the labels are padded so the values line up in one column in
  // the log.
  out << L"  scan_type         : " << o.scan_type << L"\r\n"
      << L"  scan_local_machine: " << int(o.scan_local_machine) << L"\r\n"
      << L"  scan_memory       : " << int(o.scan_memory) << L"\r\n"
      << L"  heu_level         : " << o.heu_level << L"\r\n"
      << L"  try_disinfect     : " << int(o.try_disinfect) << L"\r\n"
      << L"  use_extensions    : " << int(o.use_extensions) << L"\r\n"
      << L"  detect_only       : " << int(o.detect_only) << L"\r\n"
      << L"  detect_spyware    : " << int(o.detect_spyware) << L"\r\n"
      << L"  detect_viruses    : " << int(o.detect_viruses) << L"\r\n";
  return out.str();
}

std::wstring describe(const schedule_record& r) {
  std::wostringstream out;
  out << L"  enabled       : " << int(r.enabled) << L"\r\n"
      << L"  day of month  : " << r.day_of_month << L"\r\n"
      << L"  mode          : " << r.mode << L"\r\n"
      << L"  time          : " << local_date_text(r.time) << L"\r\n"
      << L"  weekdays      : " << r.weekdays << L"\r\n"
      << L"  last scan time: " << local_date_text(r.last_scan_time) << L"\r\n"
      << L"Scaner options:\r\n"
      << describe(r.scan_options);
  return out.str();
}

}  // namespace av::records
