/*
 * Converts between the settings page's control values and settings fields, and checks typed
 * numbers, times and extensions. The parsers return nullopt instead of clamping, except the
 * maximum file size, which is clamped to the largest 32-bit kilobyte count. Each parse has a
 * matching formatter for the other direction (radio, unit, heuristic level, local hour and
 * minute). The time helpers hold one mutex around localtime and mktime, so they can be called from
 * any thread.
 */
#include "ui/pages/settings_rules.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <limits>
#include <mutex>

namespace pages {

namespace {

// Digits only (at most `max_digits`), as a number; nullopt otherwise.
std::optional<long> parse_digits(const std::wstring& text, std::size_t max_digits) {
  // An empty or over-long text is refused before the loop, so the value stays small; with 5 digits
  // it is at most 99999, well within a long.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  long value = 0;
  for (wchar_t c : text) {
    // Signs, blanks and separators are refused here, so callers trim first.
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

// Only space, tab, CR and LF count as blanks; text made only of them gives an empty string.
std::wstring trimmed(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<security_choice> parse_security_radio(const std::wstring& value) {
  const auto radio = parse_digits(value, 1);
  if (!radio || *radio < 1 || *radio > 4) return std::nullopt;
  // The braced values follow the member order: protection for radios 1 and 3, automatic updates
  // for radios 1 and 2. security_radio maps each choice back to the same radio.
  return security_choice{*radio == 1 || *radio == 3, *radio <= 2};
}

int security_radio(const security_choice& choice) {
  return choice.automatic_updates ? (choice.protection ? 1 : 2) : (choice.protection ? 3 : 4);
}

int service_update_mode(const security_choice& choice) { return choice.automatic_updates ? 0 : 2; }

std::optional<int> measure_of_unit(const std::wstring& unit) {
  if (unit == L"mb") return 0;
  if (unit == L"kb") return 1;
  if (unit == L"gb") return 2;
  return std::nullopt;
}

// Any measure other than 1 or 2 shows as "mb", the same unit that measure_of_unit maps to 0.
std::wstring unit_of_measure(int measure) { return measure == 1 ? L"kb" : measure == 2 ? L"gb" : L"mb"; }

std::optional<std::int32_t> max_file_size_kilobytes(const std::wstring& text, const std::wstring& unit) {
  const std::wstring t = trimmed(text);
  if (t.empty()) return std::nullopt;
  wchar_t* end = nullptr;
  double value = std::wcstod(t.c_str(), &end);
  // The end check makes the whole text a number, so "12abc" is refused; "inf" and "nan" fail
  // isfinite.
  if (end == t.c_str() || *end != L'\0' || !std::isfinite(value) || value < 0) return std::nullopt;
  // An unrecognised unit is taken as kilobytes. For example, "1.5" in mb gives 1536 and "2" in gb
  // gives 2097152, while "3000" in gb (3145728000) is clamped to 2147483647.
  if (unit == L"mb") value *= 1024;
  if (unit == L"gb") value *= 1024.0 * 1024.0;
  constexpr double largest = std::numeric_limits<std::int32_t>::max();
  // trunc drops any fraction, so "0.9" kb becomes 0.
  return static_cast<std::int32_t>(std::min(std::trunc(value), largest));
}

std::wstring format_max_file_size(std::int32_t kilobytes, const std::wstring& unit) {
  if (unit == L"kb") return std::to_wstring(kilobytes);
  float size = static_cast<float>(kilobytes);
  if (unit == L"mb") size /= 1024;
  if (unit == L"gb") size = size / 1024 / 1024;
  wchar_t text[64];
  // The width of 9 pads with leading blanks: 1536 kb in mb shows as "     1.50".
  // max_file_size_kilobytes trims the blanks when the text is read back.
  std::swprintf(text, 64, L"%9.2f", static_cast<double>(size));
  return text;
}

std::optional<std::int32_t> heuristic_level_of(const std::wstring& value) {
  if (value == L"high") return 2;
  if (value == L"normal") return 0;
  if (value == L"off") return 1;
  return std::nullopt;
}

std::wstring heuristic_value_of(std::int32_t level) {
  return level == 2 ? L"high" : level == 0 ? L"normal" : level == 1 ? L"off" : L"";
}

bool proxy_is_unusable(const av::update_settings& update) {
  return trimmed(update.proxy_host).empty() || update.proxy_port == 0;
}

std::optional<std::uint16_t> parse_proxy_port(const std::wstring& text) {
  const auto port = parse_digits(trimmed(text), 5);
  // Five digits let "65536" through parse_digits, and this range check refuses it; "0" is refused
  // too.
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<int> parse_hour(const std::wstring& text) {
  const auto hour = parse_digits(trimmed(text), 2);
  // "7" and "07" both give 7, and "24" is refused.
  if (!hour || *hour > 23) return std::nullopt;
  return static_cast<int>(*hour);
}

std::optional<int> parse_minute(const std::wstring& text) {
  const auto minute = parse_digits(trimmed(text), 2);
  if (!minute || *minute > 59) return std::nullopt;
  return static_cast<int>(*minute);
}

std::optional<std::wstring> typed_extension(const std::wstring& text) {
  std::wstring e = trimmed(text);
  if (e.empty()) return std::nullopt;
  return e;
}

std::optional<std::wstring> normalize_extension(const std::wstring& text) {
  std::wstring e = trimmed(text);
  // Only one dot is dropped: "..txt" keeps ".TXT", and that fails on the dot below.
  if (!e.empty() && e.front() == L'.') e.erase(0, 1);
  if (e.empty() || e.size() > 32) return std::nullopt;
  for (wchar_t& c : e) {
    // Only ASCII letters are upper-cased, so any other letter falls to the check below and is
    // refused.
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    const bool fits = (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'-' || c == L'$';
    if (!fits) return std::nullopt;
  }
  return e;
}

namespace {

std::mutex g_local_time_lock;  // localtime and mktime share state between threads

// The pointer to a member lets the hour and minute setters share this code.
std::optional<std::int64_t> with_local_field(std::int64_t time, int std::tm::*field, int value) {
  std::lock_guard guard(g_local_time_lock);
  const std::time_t t = static_cast<std::time_t>(time);
  const std::tm* local = std::localtime(&t);
  if (!local) return std::nullopt;
  // The shared buffer that localtime returns is copied while the lock is held.
  std::tm changed = *local;
  changed.*field = value;
  // With -1, mktime works out daylight saving for the changed time instead of keeping the old
  // time's flag.
  changed.tm_isdst = -1;
  const std::time_t back = std::mktime(&changed);
  if (back == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(back);
}

}  // namespace

std::optional<std::int64_t> with_local_hour(std::int64_t time, int hour) {
  return with_local_field(time, &std::tm::tm_hour, hour);
}

std::optional<std::int64_t> with_local_minute(std::int64_t time, int minute) {
  return with_local_field(time, &std::tm::tm_min, minute);
}

std::optional<std::pair<int, int>> local_hour_minute(std::int64_t time) {
  std::lock_guard guard(g_local_time_lock);
  const std::time_t t = static_cast<std::time_t>(time);
  const std::tm* local = std::localtime(&t);
  if (!local) return std::nullopt;
  return std::make_pair(local->tm_hour, local->tm_min);
}

}  // namespace pages
