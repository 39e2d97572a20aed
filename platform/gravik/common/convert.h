// The engine's plain records (gravik.h) to owned values and back.
//
// from_record copies everything (null texts and lists read as empty), so the caller's record may go as soon
// as the call returns. A *_view builds a record that points into a value: the value must outlive the view,
// and the view must not be copied or moved after construction (the record points into its own arrays).
#pragma once

#include <gravik.h>

#include <vector>

#include "records.h"

namespace gravik::convert {

settings from_record(const engine_settings_record& r);
scan_options from_record(const scan_options_record& r);
schedule from_record(const schedule_record& r);
exclusions from_record(const exclusions_record& r);
quarantine_item from_record(const quarantine_entry_record& r);
std::vector<quarantine_item> from_records(const quarantine_entry_record* r, std::uint32_t count);
std::vector<std::wstring> from_list(const wchar_t* const* list, std::uint32_t count);

class text_list {
 public:
  explicit text_list(const std::vector<std::wstring>& texts);
  const wchar_t* const* data() const { return pointers_.empty() ? nullptr : pointers_.data(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(pointers_.size()); }

 private:
  std::vector<const wchar_t*> pointers_;
};

struct settings_view {
  explicit settings_view(const settings& s);
  settings_view(const settings_view&) = delete;
  text_list exclusions, extensions;
  engine_settings_record record{};
};

struct scan_options_view {
  explicit scan_options_view(const scan_options& s);
  scan_options_view(const scan_options_view&) = delete;
  text_list paths;
  scan_options_record record{};
};

struct schedule_view {
  explicit schedule_view(const schedule& s);
  schedule_view(const schedule_view&) = delete;
  scan_options_view scan;
  schedule_record record{};
};

struct exclusions_view {
  explicit exclusions_view(const exclusions& e);
  exclusions_view(const exclusions_view&) = delete;
  text_list folders;
  std::vector<file_exclusion_entry> files;
  exclusions_record record{};
};

struct infection_view {
  explicit infection_view(const infection& i);
  infection_view(const infection_view&) = delete;
  text_list details;
  infection_record record{};
};

struct quarantine_view {
  explicit quarantine_view(const std::vector<quarantine_item>& items);
  quarantine_view(const quarantine_view&) = delete;
  std::vector<quarantine_entry_record> records;
};

}  // namespace gravik::convert
