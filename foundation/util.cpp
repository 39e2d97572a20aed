/*
 * Implements the operating-system chores declared in util.h over Win32, the C runtime and OLE
 * Automation. run_command splits a command line into program and rest, logs only the program, and
 * calls CreateProcessW; when that fails for want of elevation, it falls back to ShellExecuteExW
 * with "runas". open_url checks and escapes the address, reads the browser command from the
 * registry, and then either fills it in and passes it to run_command or hands the address to
 * rundll32's URL handler. The date helpers go through the variant-time routines and throw BadDate.
 * No function keeps anything between calls.
 */
#include "foundation/util.h"

#include <foundation/log/global_log.h>

#include <oleauto.h>
#include <shellapi.h>
#include <timezoneapi.h>
#include <winreg.h>

#include <climits>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "foundation/format.h"

namespace util {
namespace {

// The one place these chores write to the process log (information, level 0).
void log_info(const std::wstring& text) { global_log::write_w(0, text); }

// Only space and tab separate elements, so any other white space stays part of the program's name.
bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// A folder does not count, so a prefix naming a directory never ends the search for the program.
bool names_a_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct split_command {
  std::wstring program;
  std::wstring rest;  // the text after the program and the blanks that follow it, unchanged
};

// Worked example: "\"C:\\A B\\x.exe\"  -y" gives program C:\A B\x.exe and rest "-y", because the
// blanks after the closing quote are skipped.
split_command split(const std::wstring& command_line) {
  split_command out;
  size_t end = 0;      // where the program's text ends
  size_t rest_at = 0;  // where the rest starts
  if (!command_line.empty() && command_line[0] == L'"') {
    const size_t close = command_line.find(L'"', 1);
    // With no closing quote, the program is everything after the opening quote and the rest is
    // empty.
    out.program = command_line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    rest_at = close == std::wstring::npos ? command_line.size() : close + 1;
  } else {
    // The longest prefix ending before a blank that names a file; failing that, the first element.
    end = command_line.size();
    bool found = false;
    // Scanning from the end tests the longest candidate first. For "C:\Program Files\app.exe /x",
    // at 27 the whole text is tested and fails; at 24 "C:\Program Files\app.exe" names a file and
    // wins.
    for (size_t at = command_line.size(); at > 0; --at) {
      if (at < command_line.size() && !is_blank(command_line[at])) continue;
      // Inside a run of blanks, only the position right after a non-blank is tried, so no
      // candidate ends in a blank and none is tested twice.
      if (is_blank(command_line[at - 1])) continue;
      if (names_a_file(command_line.substr(0, at))) {
        end = at;
        found = true;
        break;
      }
    }
    // An empty command line ends with an empty program here.
    if (!found) {
      end = 0;
      while (end < command_line.size() && !is_blank(command_line[end])) ++end;
    }
    out.program = command_line.substr(0, end);
    rest_at = end;
  }
  while (rest_at < command_line.size() && is_blank(command_line[rest_at])) ++rest_at;
  out.rest = command_line.substr(rest_at);
  return out;
}

// A failed version query answers false, which also turns off the elevation fallback.
bool windows_6_or_later() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) && version.dwMajorVersion >= 6;
}

bool is_web_address(const std::wstring& address) {
  std::wstring lower = address.substr(0, 8);
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  if (lower.rfind(L"http://", 0) != 0 && lower.rfind(L"https://", 0) != 0) return false;
  // A control character anywhere in the address rejects it, not only in the scheme.
  for (wchar_t c : address)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Blanks and quotes are not valid in an address; their escapes keep it one argument and mean the same.
std::wstring escaped_address(const std::wstring& address) {
  std::wstring out;
  for (wchar_t c : address) {
    if (c == L' ')
      out += L"%20";
    else if (c == L'"')
      out += L"%22";
    else
      out += c;
  }
  return out;
}

// Both texts are folded with towlower in the current C locale. An empty part is always found.
bool contains_no_case(const std::wstring& text, const std::wstring& part) {
  std::wstring a = text, b = part;
  for (auto& c : a) c = static_cast<wchar_t>(std::towlower(c));
  for (auto& c : b) c = static_cast<wchar_t>(std::towlower(c));
  return a.find(b) != std::wstring::npos;
}

}  // namespace

bool run_command(const std::wstring& command_line) {
  const split_command command = split(command_line);
  // The arguments stay out of the log: suite-bar links carry login identifiers.
  log_info(replay::format_w(
      L"Executing command: %s",
      (L"\"" + command.program + L"\"" + (command.rest.empty() ? L"" : L" <arguments hidden>")).c_str()));
  // The program is quoted again so that a path with blanks stays one element when the child parses
  // its own command line. The rest follows after exactly one blank.
  std::wstring child_line = L"\"" + command.program + L"\"" + (command.rest.empty() ? L"" : L" " + command.rest);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The child gets this process's own startup settings, such as its show state.
  GetStartupInfoW(&startup);
  PROCESS_INFORMATION process{};
  // Naming the program separately keeps CreateProcessW from searching the command line for it. The
  // command line is passed as a writable buffer because CreateProcessW may write to it.
  if (CreateProcessW(command.program.c_str(), child_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    // The process is not waited for; only its handles are released.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ELEVATION_REQUIRED) {
    if (!windows_6_or_later()) return false;
    log_info(L"The requested operation requires elevation, using shell execute instead");
    SHELLEXECUTEINFOW shell{};
    shell.cbSize = sizeof shell;
    shell.lpVerb = L"runas";
    shell.lpFile = command.program.c_str();
    // An empty rest passes no parameters at all rather than an empty text.
    shell.lpParameters = command.rest.empty() ? nullptr : command.rest.c_str();
    shell.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&shell)) {
      log_info(replay::format_w(L"Shell execute failed (0x%08X)", GetLastError()));
      return false;
    }
    return true;
  }
  log_info(replay::format_w(L"Failed to create process (0x%08X)", error));
  return false;
}

std::wstring default_browser_command() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::wstring command;
  for (int attempt = 0; attempt < 4; ++attempt) {  // the value may grow between the size query and the read
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      break;
    // Two extra zeroed characters end the text even when the stored value lacks its terminator.
    // For example, a size of 10 bytes gives 7 characters, so 14 bytes are offered.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LONG r = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    // The value grew after the size query. After four attempts the command stays empty.
    if (r == ERROR_MORE_DATA) continue;
    // The length is bounded by the bytes actually written, and trailing zeros are dropped. A
    // REG_EXPAND_SZ value is returned unexpanded.
    if (r == ERROR_SUCCESS) command.assign(buffer.data(), wcsnlen(buffer.data(), bytes / sizeof(wchar_t)));
    break;
  }
  RegCloseKey(key);
  return command;
}

bool open_url(const std::wstring& address) {
  if (!is_web_address(address)) return false;
  const std::wstring url = escaped_address(address);
  const std::wstring browser = default_browser_command();
  if (contains_no_case(browser, L"iexplore.exe")) {
    std::wstring command = browser;
    // Only the first "%1" is replaced. Without one, the quoted address is appended; in either case
    // run_command then splits off the browser program.
    const size_t placeholder = command.find(L"%1");
    if (placeholder != std::wstring::npos)
      command.replace(placeholder, 2, url);
    else
      command += L" \"" + url + L"\"";
    return run_command(command);
  }
  // The escaped address has no blanks, so it reaches the handler as one argument.
  const std::wstring parameters = L"url.dll,FileProtocolHandler " + url;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", L"rundll32.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
  // ShellExecuteW signals success with a value above 32.
  return result > 32;
}

std::wstring to_wide(const std::string& text) {
  std::wstring out;
  std::mbstate_t state{};
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    wchar_t c = 0;
    const size_t n = std::mbrtowc(&c, p, left, &state);
    // After an unreadable or incomplete sequence, the shift state is reset and only one byte is
    // skipped, so decoding resumes at the next byte.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {  // unreadable or cut short
      out += L'\uFFFD';
      state = std::mbstate_t{};
      ++p;
      --left;
      continue;
    }
    // mbrtowc answers 0 for a decoded zero character. That byte is still consumed, so "a\0b" gives
    // three wide characters.
    const size_t used = n == 0 ? 1 : n;  // an embedded zero is kept
    out += c;
    p += used;
    left -= used;
  }
  return out;
}

std::string to_narrow(const std::wstring& text) {
  std::string out;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (wchar_t c : text) {
    const size_t n = std::wcrtomb(buffer, c, &state);
    // An unwritable character becomes "?" and the shift state is reset before the next character.
    if (n == static_cast<size_t>(-1)) {
      out += '?';
      state = std::mbstate_t{};
      continue;
    }
    out.append(buffer, n);
  }
  return out;
}

std::wstring format_w(const wchar_t* format_text, ...) {
  va_list args;
  va_start(args, format_text);
  std::wstring out = replay::vformat_w(format_text, args);
  va_end(args);
  return out;
}

std::wstring trim_right(const std::wstring& text, const std::wstring& characters) {
  const size_t last = text.find_last_not_of(characters);
  // Every character in the set gives an empty text; an empty set leaves the text as it is. For
  // example, trim_right(L"ab\r\n", L"\r\n") gives L"ab".
  return last == std::wstring::npos ? std::wstring() : text.substr(0, last + 1);
}

std::wstring system_error_text_w(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // Inserts are ignored, so a message with %1 comes back as written. The system allocates the
  // buffer, and it must be released with LocalFree.
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  return text;
}

bool create_directory(const std::wstring& path, bool recursive) {
  if (path.empty()) return false;
  if (!recursive) return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
  // Every prefix that ends before a separator, then the whole path; a drive root is never created.
  bool created = false;
  // at runs up to path.size() inclusive so the whole path is the last prefix. For "C:\a\b", the
  // prefix "C:" is skipped, then "C:\a" and "C:\a\b" are created when missing.
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != L'\\' && path[at] != L'/') continue;
    std::wstring prefix = path.substr(0, at);
    // The skipped prefixes are the empty prefix, a drive, a leading "\" and a prefix ending in "\"
    // (from doubled separators or a UNC start).
    if (prefix.empty() || prefix.back() == L':' || prefix == L"\\" || prefix.back() == L'\\') continue;
    const DWORD attributes = GetFileAttributesW(prefix.c_str());
    // Anything already there, even a file, is passed over without an error.
    if (attributes != INVALID_FILE_ATTRIBUTES) continue;
    if (CreateDirectoryW(prefix.c_str(), nullptr))
      created = true;
    else if (GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  // When every folder already existed, the answer is false.
  return created;
}

date_value parse_date(const std::wstring& text) {
  DATE value = 0;
  const HRESULT hr = VarDateFromStr(text.c_str(), LOCALE_USER_DEFAULT, 0, &value);
  if (FAILED(hr)) {
    // The value the parser leaves behind (0 for a mismatch, -1.0 otherwise) never reaches the caller: it throws.
    throw BadDate(L"Couldn't parse date '%s'", text.c_str());
  }
  return date_value(value);
}

std::wstring date_to_string(const date_value& date) {
  if (date.status != date_value::valid) return {};
  BSTR text = nullptr;
  if (FAILED(VarBstrFromDate(date.value, LANG_USER_DEFAULT, 0, &text)) || !text) return {};
  std::wstring out(text, SysStringLen(text));
  SysFreeString(text);
  return out;
}

date_value utc_to_local(const date_value& utc) {
  // The time-zone query only checks that the zone can be read; the conversion below passes null
  // and so uses the active zone.
  if (utc.status != date_value::valid) throw BadDate(L"Invalid input UTC date/time");
  TIME_ZONE_INFORMATION zone{};
  if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) throw BadDate(L"Can't get Time Zone information");
  SYSTEMTIME universal{}, local{};
  DATE result = 0;
  // The active zone's rules for that very instant: daylight saving, and the rules of that year.
  if (!VariantTimeToSystemTime(utc.value, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) || !SystemTimeToVariantTime(&local, &result))
    throw BadDate(L"Invalid input UTC date/time");
  return date_value(result);
}

}  // namespace util

std::wstring system_drive() {
  wchar_t folder[MAX_PATH + 1] = {};
  // A result longer than MAX_PATH is the size the buffer would need, which means the folder's name
  // did not fit.
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  const std::wstring text(folder, length);
  const size_t colon = text.find(L':');
  // A Windows folder without a colon, such as a UNC path, gives an empty drive.
  return colon == std::wstring::npos ? std::wstring() : text.substr(0, colon + 1);
}
