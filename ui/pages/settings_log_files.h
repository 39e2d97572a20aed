// The scanning engine's service log files as the settings page lists them: the "*.log" files of the service
// log folder (the common application-data folder + the company's folder + "\Logs"), newest first, with their
// modification times in local time.
//
// Safe forms chosen here:
//  - the company name read from the registry must be one plain folder name (no separators, no "." or "..");
//    otherwise there is no service log folder;
//  - a log name the page opens or has deleted must be one plain "*.log" file name of that folder; a name that
//    would leave the folder is refused before the shell or the engine sees it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pages {

struct log_file_entry {
  std::wstring name;  // without folder
  SYSTEMTIME time{};  // last write, local time
};

bool same_time(const SYSTEMTIME& a, const SYSTEMTIME& b);

// Ordered newest first (by whole local seconds); entries of the same second keep their insertion order.
class log_file_list {
 public:
  void insert(const log_file_entry& entry);
  void clear() {
    keyed_.clear();
    entries_.clear();
  }
  // Removes the first entry with the name.
  void remove(const std::wstring& name);
  const std::vector<log_file_entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool operator==(const log_file_list& other) const;

 private:
  std::vector<std::pair<std::int64_t, log_file_entry>> keyed_;
  std::vector<log_file_entry> entries_;
};

// The service log folder; empty when it cannot be told (logged at level 3). The second form also gives the
// reason the settings page shows: "Unable to determine log folder path. " followed by "SHGetFolderPath failed
// with code " + the result, or "Registry error: " + the registry's text.
std::wstring get_log_dir_path();
std::wstring get_log_dir_path(std::wstring& reason);

// Fills the list from the folder. Throws replay::exception_w "Unable to access directory with log files: " +
// folder, or "FindNextFile returned invalid handle: " + the system's text.
void list_log_files(log_file_list& list);

// A plain "*.log" file name: no folder part, no drive, no "..", no wildcard.
bool is_plain_log_name(const std::wstring& name);

// The text of a ShellExecute result of 32 or less.
std::wstring shell_execute_error_text(INT_PTR code);

// The local time as the page's date column shows it ("Invalid DateTime" when it cannot be converted).
std::wstring log_time_text(const SYSTEMTIME& local);

}  // namespace pages
