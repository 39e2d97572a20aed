// Calendar arithmetic shared by the OLE date and time-zone functions (proleptic Gregorian calendar).
#pragma once

#include <windef.h>

#include <cstdint>

namespace platform::win32::civil {

// Days since 1 January 1970 of a calendar date, and back (H. Hinnant's algorithms).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day falls at the end of the year; January 2000 becomes
  // month 11 of 1999.
  y -= m <= 2;
  // This rounds the division down for negative years as well.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Gives the day of the March-based year; 1 March gives (0 + 2) / 5 + 0 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 shifts the result so 1 January 1970 is 0. In that case y is 1969, era is 4, yoe is 369,
  // doy is 306, doe is 135080, and 4 × 146097 + 135080 = 719468.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year.
  return {y + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// 0 = Sunday.
constexpr unsigned weekday(std::int64_t days) { return static_cast<unsigned>(((days % 7 + 7) % 7 + 4) % 7); }

// The OLE date epoch, 30 December 1899, in days since 1970.
constexpr std::int64_t ole_epoch = days_from_civil(1899, 12, 30);

// Seconds since 1970 of a SYSTEMTIME's fields (no validation), and back.
inline std::int64_t seconds_from_fields(const SYSTEMTIME& t) {
  return days_from_civil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

inline SYSTEMTIME fields_from_seconds(std::int64_t s) {
  // Rounds down for negative seconds. For s = −1, days is −1 and rest is 86399, which gives 31
  // December 1969, 23:59:59.
  std::int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  const std::int64_t rest = s - days * 86400;
  const auto d = civil_from_days(days);
  SYSTEMTIME t{};
  // The year is narrowed to a WORD without any range check.
  t.wYear = static_cast<WORD>(d.year);
  t.wMonth = static_cast<WORD>(d.month);
  t.wDay = static_cast<WORD>(d.day);
  t.wDayOfWeek = static_cast<WORD>(weekday(days));
  t.wHour = static_cast<WORD>(rest / 3600);
  t.wMinute = static_cast<WORD>(rest / 60 % 60);
  t.wSecond = static_cast<WORD>(rest % 60);
  return t;
}

}  // namespace platform::win32::civil
