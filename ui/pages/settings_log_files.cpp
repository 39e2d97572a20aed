/*
 * Finds the service log folder from the common application-data folder and the company name stored
 * under HKLM, lists that folder's "*.log" files with their local write times into a log_file_list,
 * and supplies the settings page with helpers that check a log name, describe a ShellExecute
 * failure code and format a time. log_file_list keeps two parallel vectors, keyed_ (a seconds key
 * with its entry) and entries_, which insert and remove change at the same index so they stay
 * aligned. list_log_files throws before clearing when the folder cannot be found, so the caller's
 * old list survives that failure.
 */
#include "ui/pages/settings_log_files.h"

#include <oleauto.h>
#include <shlobj.h>
#include <timezoneapi.h>

#include <algorithm>

#include "foundation/exception.h"
#include "foundation/log/dispatcher.h"
#include "foundation/registry.h"
#include "foundation/util.h"
#include "ui/app/dialogs.h"

namespace pages {

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

// One folder name: what the registry names must not lead anywhere else.
bool is_plain_folder_name(const std::wstring& name) {
  // Rejecting separators, the drive colon, wildcards and the dot names means appending the name to
  // a folder adds exactly one path level.
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

// Seconds since 1601 in 100 ns steps, to the local calendar time.
bool local_time_of(const FILETIME& written, SYSTEMTIME& local) {
  // FILETIME counts 100 ns steps since 1601; the integer division drops fractions of a second, and
  // subtracting 11644473600 gives seconds since 1970.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  const double seconds = static_cast<double>(ticks / 10000000ULL) - 11644473600.0;
  SYSTEMTIME utc{};
  // Seconds become an OLE date (days, with 1970-01-01 at 25569): ticks 116444736000000000 give 0
  // seconds, then 25569.0, which is 1970-01-01 00:00 UTC.
  if (!VariantTimeToSystemTime(seconds / 86400.0 + 25569.0, &utc)) return false;
  return SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) != FALSE;
}

}  // namespace

bool same_time(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // Every field counts, including day of week and milliseconds, so a zeroed time equals only
  // another zeroed time.
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

void log_file_list::insert(const log_file_entry& entry) {
  const std::int64_t key = timeTFromSystemTime(entry.time);
  // After every entry of the same second or newer: equal seconds keep their insertion order.
  const auto at = std::find_if(keyed_.begin(), keyed_.end(), [&](const auto& e) { return e.first < key; });
  const auto index = at - keyed_.begin();
  keyed_.insert(at, {key, entry});
  // The same index in entries_ keeps it aligned with keyed_.
  entries_.insert(entries_.begin() + index, entry);
}

void log_file_list::remove(const std::wstring& name) {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) {
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      // Erasing the same index in keyed_ keeps the two vectors aligned.
      keyed_.erase(keyed_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

bool log_file_list::operator==(const log_file_list& other) const {
  // Only names and times are compared, in list order.
  if (entries_.size() != other.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name != other.entries_[i].name || !same_time(entries_[i].time, other.entries_[i].time))
      return false;
  return true;
}

std::wstring get_log_dir_path() {
  std::wstring reason;
  return get_log_dir_path(reason);
}

std::wstring get_log_dir_path(std::wstring& reason) {
  // Cleared first, so an empty reason on return means success.
  reason.clear();
  WCHAR folder[MAX_PATH] = {};
  const HRESULT result = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  if (FAILED(result)) {
    log().print(3, "get_log_dir_path: SHGetFolderPath failed");
    reason = L"Unable to determine log folder path. SHGetFolderPath failed with code " +
             std::to_wstring(static_cast<long>(result));
    return {};
  }
  std::wstring company;
  try {
    replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand", false);
    company = key.get_string(L"Company");
  } catch (const replay::exception& e) {
    log().print(3, "Exception while reading registry key: %s", e.what());
    // The wide message is preferred when the exception carries one; otherwise the narrow text is
    // widened.
    const auto* wide = dynamic_cast<const replay::exception_w*>(&e);
    reason = L"Unable to determine log folder path. Registry error: " +
             (wide ? std::wstring(wide->message_w()) : util::to_wide(e.what()));
    return {};
  }
  if (!is_plain_folder_name(company)) {
    log().print_w(3, L"get_log_dir_path: the company name is no folder name: %s", company.c_str());
    reason = L"Unable to determine log folder path. Registry error: the company name is no folder name: " + company;
    return {};
  }
  // For example "<common appdata>\<company>\Logs", without a trailing backslash.
  return std::wstring(folder) + L"\\" + company + L"\\Logs";
}

void list_log_files(log_file_list& list) {
  const std::wstring dir = get_log_dir_path();
  if (dir.empty() || GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES)
    throw replay::exception_w(L"Unable to access directory with log files: " + dir);
  list.clear();
  WIN32_FIND_DATAW data{};
  HANDLE search = FindFirstFileW((dir + L"\\*.log").c_str(), &data);
  // No match (or a failed search) leaves the list empty after the clear above.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Sub-folders whose names end in ".log" are skipped.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    log_file_entry entry;
    entry.name = data.cFileName;
    // A time that cannot be converted becomes all zeros, which sorts by whatever key that zero
    // time yields.
    if (!local_time_of(data.ftLastWriteTime, entry.time)) entry.time = SYSTEMTIME{};
    list.insert(entry);
  } while (FindNextFileW(search, &data));
  // Read before FindClose so that call cannot overwrite the search's last error.
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES)
    throw replay::exception_w(L"FindNextFile returned invalid handle: " + util::system_error_text_w(error));
}

bool is_plain_log_name(const std::wstring& name) {
  // A length of 4 or less is refused, so ".log" alone is no log name; the extension is compared
  // without case.
  if (!is_plain_folder_name(name) || name.size() <= 4) return false;
  std::wstring end = name.substr(name.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return end == L".log";
}

// The codes are the ShellExecute results of 32 or less; anything else gets its number in the text.
std::wstring shell_execute_error_text(INT_PTR code) {
  switch (code) {
    case 0:
      return L"The operating system is out of memory or resources.";
    case 2:
      return L"The specified file was not found.";
    case 3:
      return L"The specified path was not found.";
    case 5:
      return L"The operating system denied access to the specified file.";
    case 8:
      return L"There was not enough memory to complete the operation.";
    case 11:
      return L"The .exe file is invalid (non-Win32 .exe or error in .exe image).";
    case 26:
      return L" A sharing violation occurred.";
    case 27:
      return L"The file name association is incomplete or invalid.";
    case 28:
    case 32:
      return L"The DDE transaction could not be completed because the request timed out.";
    case 29:
      return L"The DDE transaction failed.";
    case 30:
      return L"The DDE transaction could not be completed because other DDE transactions were being processed.";
    case 31:
      return L"There is no application associated with the given file name extension. This error will also be "
             L"returned if you attempt to print a file that is not printable.";
    default:
      return L"Unknown code " + std::to_wstring(static_cast<long long>(code));
  }
}

std::wstring log_time_text(const SYSTEMTIME& local) {
  // The conversion takes a non-const pointer, hence the local copy.
  SYSTEMTIME copy = local;
  DATE date = 0;
  if (!SystemTimeToVariantTime(&copy, &date)) return L"Invalid DateTime";
  const std::wstring text = util::date_to_string(util::date_value(date));
  // An empty formatted date is reported the same way as a failed conversion.
  return text.empty() ? L"Invalid DateTime" : text;
}

}  // namespace pages
