// The host's time zone as Windows describes it (see timezoneapi.h).
#include <errhandlingapi.h>
#include <timezoneapi.h>
#include <winerror.h>

#include <ctime>
#include <mutex>

#include "civil_time.h"
#include "process_start.h"

namespace civil = platform::win32::civil;

namespace {

std::mutex tz_lock;  // tzset and the zone's names are process-wide

// Returns seconds east of UTC (tm_gmtoff); daylight is reported only for a positive tm_isdst, so a
// negative, unknown value counts as standard.
long offset_at(std::time_t t, bool* dst) {
  std::tm local{};
  ::localtime_r(&t, &local);
  if (dst) *dst = local.tm_isdst > 0;
  return local.tm_gmtoff;
}

// The instant within (from, to] at which the offset changes, given that it differs at the two ends.
std::time_t find_change(std::time_t from, std::time_t to) {
  // This is a bisection: from always keeps the old offset and to the new one, until they are one
  // second apart. A one-day range takes about 17 probes.
  const long before = offset_at(from, nullptr);
  while (to - from > 1) {
    const std::time_t mid = from + (to - from) / 2;
    if (offset_at(mid, nullptr) == before)
      from = mid;
    else
      to = mid;
  }
  return to;
}

// A change's local wall-clock time as a rule: month, day of week, week of the month (5: the last), time.
SYSTEMTIME rule_of(std::int64_t local_seconds) {
  SYSTEMTIME t = civil::fields_from_seconds(local_seconds);
  // Gives the week of the month as (day-1)/7+1, so the 8th is week 2. A day is the last of its
  // weekday when a week later leaves the month: the 25th of a 31-day month gives 32 > 31, so it
  // becomes 5.
  const WORD week = static_cast<WORD>((t.wDay - 1) / 7 + 1);
  const bool last = t.wDay + 7 > static_cast<int>(civil::days_in_month(t.wYear, t.wMonth));
  t.wDay = last ? 5 : week;
  // A zero year marks the SYSTEMTIME as a recurring day-of-week rule rather than a fixed date.
  t.wYear = 0;
  t.wMilliseconds = 0;
  return t;
}

// The rule's local date-time in a given year, in seconds since 1970.
std::int64_t rule_in_year(const SYSTEMTIME& rule, std::int64_t year) {
  const std::int64_t first = civil::days_from_civil(year, rule.wMonth, 1);
  const unsigned first_weekday = civil::weekday(first);
  // Takes the first day with the wanted weekday, then adds wDay-1 weeks. If the 1st has weekday 3
  // and the rule asks for weekday 0 in week 5, the offset is (0+7-3)%7 = 4 and 28 more days give
  // the 33rd, which the loop below steps back to the 26th in a 31-day month.
  std::int64_t day = first + (rule.wDayOfWeek + 7 - first_weekday) % 7 + (rule.wDay - 1) * 7;
  const std::int64_t last = first + civil::days_in_month(year, rule.wMonth) - 1;
  while (day > last) day -= 7;
  // The result counts local wall-clock seconds as if they were UTC; callers add the bias to get a
  // real instant.
  return day * 86400 + rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond;
}

void copy_name(WCHAR (&to)[32], const char* from) {
  const std::wstring w = platform::win32::wide(from ? from : "");
  size_t i = 0;
  // Copies at most 31 characters, so the terminator always fits in the 32-element array.
  for (; i < w.size() && i < 31; ++i) to[i] = w[i];
  to[i] = 0;
}

}  // namespace

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
  if (!tzi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  // The lock is held across tzset, every localtime_r probe and the reading of tzname, which are
  // all process-wide.
  std::lock_guard guard(tz_lock);
  ::tzset();
  *tzi = TIME_ZONE_INFORMATION{};
  const std::time_t now = std::time(nullptr);
  bool now_dst = false;
  const long now_offset = offset_at(now, &now_dst);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::int64_t year = local.tm_year + 1900;
  // The year's bounds are UTC midnights, so the scan covers the changes whose UTC instant falls in
  // this calendar year.
  const std::time_t year_start = static_cast<std::time_t>(civil::days_from_civil(year, 1, 1) * 86400);
  const std::time_t year_end = static_cast<std::time_t>(civil::days_from_civil(year + 1, 1, 1) * 86400);

  bool have_start = false, have_end = false;
  std::time_t start = 0, end = 0;  // instants of the change to daylight time and back
  long standard_offset = now_offset, daylight_offset = now_offset;
  // The scan goes one day at a time and bisects only the days whose two ends differ in offset. It
  // keeps only the first change into daylight time and the first change out of it.
  for (std::time_t t = year_start; t < year_end; t += 86400) {
    const std::time_t next = std::min<std::time_t>(t + 86400, year_end);
    if (offset_at(t, nullptr) == offset_at(next, nullptr)) continue;
    const std::time_t change = find_change(t, next);
    bool dst_after = false, dst_before = false;
    const long after = offset_at(change, &dst_after);
    const long before = offset_at(change - 1, &dst_before);
    // Whichever change is found, the offsets are taken from its sides: standard is the
    // non-daylight side and daylight is the other.
    if (dst_after && !dst_before && !have_start) {
      have_start = true;
      start = change;
      standard_offset = before;
      daylight_offset = after;
    } else if (!dst_after && dst_before && !have_end) {
      have_end = true;
      end = change;
      standard_offset = after;
      daylight_offset = before;
    }
  }
  copy_name(tzi->StandardName, tzname[0]);
  copy_name(tzi->DaylightName, tzname[1]);
  // A zone without both changes this year reports only its current offset; both dates stay zeroed
  // from the reset above.
  if (!have_start || !have_end) {
    // Bias is in minutes west (UTC = local + Bias), so an offset of +3600 s (UTC+1) gives -60.
    tzi->Bias = static_cast<LONG>(-now_offset / 60);
    return TIME_ZONE_ID_UNKNOWN;
  }
  tzi->Bias = static_cast<LONG>(-standard_offset / 60);
  tzi->StandardBias = 0;
  // This is the extra bias of daylight time; e.g. standard +3600 and daylight +7200 give -60.
  tzi->DaylightBias = static_cast<LONG>(-(daylight_offset - standard_offset) / 60);
  // The start instant is written in standard local time and the end instant in daylight local
  // time, the forms SystemTimeToTzSpecificLocalTime expects back.
  tzi->DaylightDate = rule_of(static_cast<std::int64_t>(start) + standard_offset);
  tzi->StandardDate = rule_of(static_cast<std::int64_t>(end) + daylight_offset);
  return now_dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tzi, const SYSTEMTIME* utc, LPSYSTEMTIME local_out) {
  // The year and milliseconds are not range-checked; the month is checked before days_in_month
  // uses it.
  if (!utc || !local_out || utc->wMonth < 1 || utc->wMonth > 12 || utc->wDay < 1 ||
      utc->wDay > civil::days_in_month(utc->wYear, utc->wMonth) || utc->wHour > 23 || utc->wMinute > 59 ||
      utc->wSecond > 59) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::int64_t t = civil::seconds_from_fields(*utc);
  std::int64_t offset_seconds = 0;  // local = UTC + offset
  // Without a zone the host's zone is asked for its offset at that very instant, so history and
  // future rules apply.
  if (!tzi) {
    std::lock_guard guard(tz_lock);
    ::tzset();
    offset_seconds = offset_at(static_cast<std::time_t>(t), nullptr);
  } else if (tzi->DaylightDate.wMonth == 0 || tzi->StandardDate.wMonth == 0) {
    offset_seconds = -static_cast<std::int64_t>(tzi->Bias) * 60;
  } else {
    const std::int64_t year = utc->wYear;
    // The change to daylight time is given in standard time, the change back in daylight time.
    const std::int64_t start = rule_in_year(tzi->DaylightDate, year) + (tzi->Bias + tzi->StandardBias) * 60LL;
    const std::int64_t end = rule_in_year(tzi->StandardDate, year) + (tzi->Bias + tzi->DaylightBias) * 60LL;
    // When daylight time starts later in the year than it ends, it spans the new year, so it is
    // daylight everywhere outside [end, start).
    const bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    offset_seconds = -(static_cast<std::int64_t>(tzi->Bias) + (dst ? tzi->DaylightBias : tzi->StandardBias)) * 60;
  }
  SYSTEMTIME out = civil::fields_from_seconds(t + offset_seconds);
  // The arithmetic works in whole seconds, so the milliseconds are copied across unchanged.
  out.wMilliseconds = utc->wMilliseconds;
  *local_out = out;
  return TRUE;
}
