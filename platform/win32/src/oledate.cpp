// BSTR and the OLE date conversions of the en-US user locale (see oleauto.h).
#include <oleauto.h>
#include <winerror.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <regex>
#include <string>

#include "civil_time.h"

namespace civil = platform::win32::civil;

// Allocates one block holding a DWORD with the byte length (ui times sizeof(OLECHAR)), then ui
// characters and a closing zero. The pointer handed back is the text just past that DWORD, so
// SysFreeString and SysStringLen step back by sizeof(DWORD) to reach the block.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui) {
  // The byte length sits just before the text, as the automation layer expects.
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(DWORD) + (static_cast<size_t>(ui) + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  const DWORD bytes = static_cast<DWORD>(ui * sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
  // A null pch gives a string of ui zero characters rather than failing.
  if (pch)
    std::wmemcpy(text, pch, ui);
  else
    std::wmemset(text, 0, ui);
  text[ui] = 0;
  return text;
}

// Null input gives a null BSTR, not an empty one.
BSTR SysAllocString(const OLECHAR* psz) { return psz ? SysAllocStringLen(psz, static_cast<UINT>(std::wcslen(psz))) : nullptr; }

void SysFreeString(BSTR s) {
  // Frees the start of the block that SysAllocStringLen made, which lies sizeof(DWORD) before the
  // text.
  if (s) std::free(reinterpret_cast<unsigned char*>(s) - sizeof(DWORD));
}

UINT SysStringLen(BSTR s) {
  if (!s) return 0;
  DWORD bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - sizeof(DWORD), sizeof bytes);
  // The length comes from the stored byte count, not from scanning for a zero, so zero characters
  // inside the text are counted.
  return bytes / sizeof(OLECHAR);
}

namespace {

// Both make_date and split_date accept only years in this range.
constexpr std::int64_t min_year = 100, max_year = 9999;

struct clock_time {
  unsigned hour = 0, minute = 0, second = 0;
};

// Builds the date value; nullopt for impossible fields.
std::optional<DATE> make_date(std::int64_t y, unsigned m, unsigned d, const clock_time& t) {
  // The day must exist in that month of that year, as days_in_month gives it.
  if (y < min_year || y > max_year || m < 1 || m > 12 || d < 1 || d > civil::days_in_month(y, m)) return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  const double days = static_cast<double>(civil::days_from_civil(y, m, d) - civil::ole_epoch);
  const double fraction = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
  // Before the epoch the time is subtracted, so the fraction's size is always time forward from
  // the day. For example, day -1 at 06:00 gives -1.25, and split_date reads it back with fabs.
  return days >= 0 ? days + fraction : days - fraction;
}

// Splits a date value into its day (days since the epoch) and seconds of the day, rounded to the second.
bool split_date(DATE value, std::int64_t* day, std::int64_t* seconds) {
  // Non-finite values and values outside these bounds are refused before any arithmetic.
  if (!std::isfinite(value) || value > 2958466.0 || value < -657435.0) return false;
  double whole = std::trunc(value);
  std::int64_t secs = std::llround(std::fabs(value - whole) * 86400.0);
  std::int64_t d = static_cast<std::int64_t>(whole);
  if (secs >= 86400) {  // rounds up to the next midnight, which is one calendar day later
    secs -= 86400;
    d += 1;
  }
  // Before the epoch, the calendar day is the whole part (counting back), the time counts forward from it.
  *day = d;
  *seconds = secs;
  // The year is checked after the carry, since rounding can push the day past the last allowed
  // one.
  const auto c = civil::civil_from_days(civil::ole_epoch + d);
  return c.year >= min_year && c.year <= max_year;
}

std::optional<clock_time> parse_time(const std::wstring& hour, const std::wstring& minute, const std::wstring& second,
                                     const std::wstring& meridiem) {
  clock_time t;
  t.hour = static_cast<unsigned>(std::wcstoul(hour.c_str(), nullptr, 10));
  t.minute = minute.empty() ? 0 : static_cast<unsigned>(std::wcstoul(minute.c_str(), nullptr, 10));
  t.second = second.empty() ? 0 : static_cast<unsigned>(std::wcstoul(second.c_str(), nullptr, 10));
  if (!meridiem.empty()) {
    // With AM/PM, hours above 12 are refused. 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    // Minutes and seconds are range-checked by the caller or make_date.
    if (t.hour > 12) return std::nullopt;
    const bool pm = std::towupper(meridiem[0]) == L'P';
    if (t.hour == 12) t.hour = 0;
    if (pm) t.hour += 12;
  } else if (minute.empty()) {
    // "3 PM" is still a time, since the meridiem alone is enough.
    return std::nullopt;  // a lone number is not a time
  }
  return t;
}

std::int64_t full_year(const std::wstring& text) {
  const std::int64_t y = std::wcstol(text.c_str(), nullptr, 10);
  // Two-digit years pivot at 30: 29 gives 2029 and 30 gives 1930. Other lengths are taken as
  // written.
  if (text.size() == 2) return y < 30 ? 2000 + y : 1900 + y;
  return y;
}

// Trims both ends, then tries year-month-day, month/day/year and a bare time, in that order. Each
// pattern must match the whole text.
std::optional<DATE> parse(std::wstring text) {
  while (!text.empty() && std::iswspace(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::iswspace(text[start])) ++start;
  text.erase(0, start);
  if (text.empty()) return std::nullopt;

  // Groups are hour, optional minute, optional second and optional AM/PM. In both date patterns
  // they become groups 4 to 7.
  static const std::wstring time_part = LR"((\d{1,2})(?:\s*:\s*(\d{1,2})(?:\s*:\s*(\d{1,2}))?)?\s*([AaPp][Mm])?)";
  static const std::wregex iso(LR"((\d{4})-(\d{1,2})-(\d{1,2})(?:(?:\s+|T)(?:)" + time_part + LR"())?)");
  // Month comes before day, and the separators may be '/', '.' or '-'.
  static const std::wregex us(LR"((\d{1,2})\s*[/.-]\s*(\d{1,2})\s*[/.-]\s*(\d{4}|\d{2})(?:\s+(?:)" + time_part + LR"())?)");
  static const std::wregex time_only(time_part);
  std::wsmatch m;
  if (std::regex_match(text, m, iso)) {
    clock_time t;
    if (m[4].matched) {
      auto parsed = parse_time(m[4], m[5], m[6], m[7]);
      if (!parsed) return std::nullopt;
      t = *parsed;
    }
    return make_date(std::wcstol(m.str(1).c_str(), nullptr, 10), static_cast<unsigned>(std::wcstoul(m.str(2).c_str(), nullptr, 10)),
                     static_cast<unsigned>(std::wcstoul(m.str(3).c_str(), nullptr, 10)), t);
  }
  if (std::regex_match(text, m, us)) {
    clock_time t;
    if (m[4].matched) {
      auto parsed = parse_time(m[4], m[5], m[6], m[7]);
      if (!parsed) return std::nullopt;
      t = *parsed;
    }
    return make_date(full_year(m[3]), static_cast<unsigned>(std::wcstoul(m.str(1).c_str(), nullptr, 10)),
                     static_cast<unsigned>(std::wcstoul(m.str(2).c_str(), nullptr, 10)), t);
  }
  if (std::regex_match(text, m, time_only)) {
    auto parsed = parse_time(m[1], m[2], m[3], m[4]);
    // No make_date here, so the ranges are checked now. The result is a fraction of day 0, for
    // example "6:00 PM" gives 0.75.
    if (!parsed || parsed->hour > 23 || parsed->minute > 59 || parsed->second > 59) return std::nullopt;
    return (parsed->hour * 3600.0 + parsed->minute * 60.0 + parsed->second) / 86400.0;
  }
  return std::nullopt;
}

}  // namespace

HRESULT VarDateFromStr(LPCOLESTR strIn, LCID, ULONG dwFlags, DATE* pdateOut) {
  // The locale argument is ignored and only zero flags are accepted.
  if (!strIn || !pdateOut || dwFlags != 0) return E_INVALIDARG;
  const auto value = parse(strIn);
  if (!value) return DISP_E_TYPEMISMATCH;
  *pdateOut = *value;
  return S_OK;
}

HRESULT VarBstrFromDate(DATE dateIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
  if (!pbstrOut || dwFlags != 0) return E_INVALIDARG;
  std::int64_t day = 0, seconds = 0;
  if (!split_date(dateIn, &day, &seconds)) return DISP_E_OVERFLOW;
  const auto c = civil::civil_from_days(civil::ole_epoch + day);
  wchar_t date_text[32], time_text[32];
  std::swprintf(date_text, 32, L"%u/%u/%lld", c.month, c.day, static_cast<long long>(c.year));
  const unsigned h = static_cast<unsigned>(seconds / 3600);
  // Converts to a 12-hour clock: hour 0 prints as 12 AM and hour 13 as 1 PM.
  std::swprintf(time_text, 32, L"%u:%02u:%02u %ls", h % 12 == 0 ? 12 : h % 12, static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60), h < 12 ? L"AM" : L"PM");
  std::wstring text;
  // Day 0 prints only the time, so 0.0 gives "12:00:00 AM". Midnight on any other day prints only
  // the date.
  if (day == 0)
    text = time_text;
  else if (seconds == 0)
    text = date_text;
  else
    text = std::wstring(date_text) + L" " + time_text;
  *pbstrOut = SysAllocString(text.c_str());
  return *pbstrOut ? S_OK : E_OUTOFMEMORY;
}

INT VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME st) {
  std::int64_t day = 0, seconds = 0;
  if (!st || !split_date(vtime, &day, &seconds)) return FALSE;
  *st = civil::fields_from_seconds((civil::ole_epoch + day) * 86400 + seconds);
  return TRUE;
}

INT SystemTimeToVariantTime(LPSYSTEMTIME st, DATE* pvtime) {
  if (!st || !pvtime) return FALSE;
  // Milliseconds are dropped, and impossible fields make the call return FALSE.
  const auto value = make_date(st->wYear, st->wMonth, st->wDay, {st->wHour, st->wMinute, st->wSecond});
  if (!value) return FALSE;
  *pvtime = *value;
  return TRUE;
}
