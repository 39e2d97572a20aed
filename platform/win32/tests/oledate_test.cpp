// OLE dates of the en-US user locale, and the time zone read from tzdata.
#include <oleauto.h>
#include <timezoneapi.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Converts with the user locale through VarBstrFromDate; when the call fails and leaves no string,
// the result is empty and the EXPECT records the failure. SysFreeString runs in both cases, since
// it accepts null.
std::wstring format(DATE d) {
  BSTR s = nullptr;
  EXPECT_EQ(VarBstrFromDate(d, LOCALE_USER_DEFAULT, 0, &s), S_OK);
  std::wstring out = s ? std::wstring(s, SysStringLen(s)) : L"";
  SysFreeString(s);
  return out;
}

// The output starts at -99, a value no case expects, so a call that writes nothing cannot pass as
// the epoch 0. Passing an expected HRESULT lets the same helper check refusals.
DATE parse(const wchar_t* text, HRESULT expected = S_OK) {
  DATE d = -99;
  EXPECT_EQ(VarDateFromStr(text, LOCALE_USER_DEFAULT, 0, &d), expected) << text;
  return d;
}

// A DATE counts days from 12/30/1899, with the time of day as a fraction. For example, 6:00 PM is
// 18/24 = 0.75, so 1/1/2000 6:00 PM is 36526.75. Formatting leaves out a zero time part and a zero
// date part.
TEST(OleDate, ParsesTheUserLocaleFormsAndFormatsThemBack) {
  struct {
    const wchar_t* text;
    DATE value;
    const wchar_t* formatted;
  } cases[] = {
      {L"12/30/1899", 0.0, L"12:00:00 AM"},  // the epoch has no date part: time only
      {L"1/1/2000", 36526.0, L"1/1/2000"},
      {L"1/1/2000 12:00:00 AM", 36526.0, L"1/1/2000"},
      {L"1/1/2000 6:00:00 PM", 36526.75, L"1/1/2000 6:00:00 PM"},
      {L"1/1/2000 12:00 PM", 36526.5, L"1/1/2000 12:00:00 PM"},
      {L"  3/15/2021   18:30:15 ", 44270.0 + (18 * 3600 + 30 * 60 + 15) / 86400.0, L"3/15/2021 6:30:15 PM"},
      {L"2/29/2024", 45351.0, L"2/29/2024"},
      {L"6:00:00 AM", 0.25, L"6:00:00 AM"},
      {L"18:00", 0.75, L"6:00:00 PM"},
      {L"2021-03-15 18:30:15", 44270.0 + (18 * 3600 + 30 * 60 + 15) / 86400.0, L"3/15/2021 6:30:15 PM"},
      {L"2021-03-15", 44270.0, L"3/15/2021"},
      {L"12/29/1899 6:00 AM", -1.25, L"12/29/1899 6:00:00 AM"},  // before the epoch the fraction counts forward
      {L"1/2/05", 38354.0, L"1/2/2005"},
      {L"1/2/75", 27396.0, L"1/2/1975"},
  };
  for (const auto& c : cases) {
    const DATE d = parse(c.text);
    EXPECT_NEAR(d, c.value, 1e-9) << c.text;
    EXPECT_EQ(format(d), c.formatted) << c.text;
    // The formatted text must parse back to the same value, including the time-only and date-only
    // forms.
    EXPECT_NEAR(parse(format(d).c_str()), d, 1e-9) << c.text;  // round trip
  }
}

// Each of these is refused as a type mismatch: empty or blank text, month 13, a day the month
// lacks (2/30, and 2/29 in a year that is not a leap year), hour 25, 13 PM, a lone number and
// trailing junk.
TEST(OleDate, TextThatIsNoDateIsATypeMismatch) {
  for (const wchar_t* bad : {L"", L"   ", L"hello", L"13/1/2000", L"2/30/2021", L"1/1/2000 25:00", L"7", L"1/1/2000 13:00 PM",
                             L"2021-02-29", L"1/1/2000 x"})
    parse(bad, DISP_E_TYPEMISMATCH);
  DATE d;
  // A null string is an invalid argument, not a mismatch.
  EXPECT_EQ(VarDateFromStr(nullptr, LOCALE_USER_DEFAULT, 0, &d), E_INVALIDARG);
}

// Times round to the nearest second. 0.4 s rounds down to midnight, so only the date shows, while
// 86399.7 s rounds to 86400 and carries into 1/2/2000 at midnight. A billion days cannot be
// formatted and gives DISP_E_OVERFLOW.
TEST(OleDate, RoundsToTheSecondAndCarriesIntoTheNextDay) {
  EXPECT_EQ(format(36526.0 + 0.4 / 86400), L"1/1/2000");
  EXPECT_EQ(format(36526.0 + 86399.7 / 86400), L"1/2/2000");
  BSTR s = nullptr;
  EXPECT_EQ(VarBstrFromDate(1e9, LOCALE_USER_DEFAULT, 0, &s), DISP_E_OVERFLOW);
}

// 36526.75 splits into 1/1/2000 and 18:00, and wDayOfWeek counts from Sunday as 0. Converting back
// gives exactly the same value, and month 13 is refused.
TEST(OleDate, SystemTimeConversions) {
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(36526.75, &st));
  EXPECT_EQ(st.wYear, 2000);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wDayOfWeek, 6);  // a Saturday
  EXPECT_EQ(st.wHour, 18);
  DATE d = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
  EXPECT_DOUBLE_EQ(d, 36526.75);
  st.wMonth = 13;
  EXPECT_FALSE(SystemTimeToVariantTime(&st, &d));
}

TEST(OleDate, CountedStrings) {
  BSTR s = SysAllocString(L"abc");
  EXPECT_EQ(SysStringLen(s), 3u);
  // The length prefix just before the characters holds bytes, not characters: 3 * sizeof(WCHAR).
  EXPECT_EQ(reinterpret_cast<DWORD*>(s)[-1], 3 * sizeof(WCHAR));
  EXPECT_EQ(s[3], L'\0');
  SysFreeString(s);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

// use() sets TZ and calls tzset so the C library reloads the zone. TearDown unsets it so later
// tests see the host zone again.
class TimeZone : public ::testing::Test {
 protected:
  void use(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// Bias is minutes added to local time to reach UTC, so Berlin at UTC+1 gives -60 and New York at
// UTC-5 gives 300. In the transition dates, wDay 5 means the last such weekday of the month.
TEST_F(TimeZone, DescribesTheRulesOfTheZone) {
  use("Europe/Berlin");
  TIME_ZONE_INFORMATION tzi{};
  const DWORD id = GetTimeZoneInformation(&tzi);
  ASSERT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(tzi.Bias, -60);
  EXPECT_EQ(tzi.DaylightBias, -60);
  // Last Sunday of March at 2:00, last Sunday of October at 3:00.
  EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
  EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);
  EXPECT_EQ(tzi.DaylightDate.wDay, 5);
  EXPECT_EQ(tzi.DaylightDate.wHour, 2);
  EXPECT_EQ(tzi.StandardDate.wMonth, 10);
  EXPECT_EQ(tzi.StandardDate.wDay, 5);
  EXPECT_EQ(tzi.StandardDate.wHour, 3);
  EXPECT_EQ(std::wstring(tzi.StandardName), L"CET");

  use("America/New_York");
  ASSERT_NE(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(tzi.Bias, 300);
  EXPECT_EQ(tzi.DaylightDate.wMonth, 3);  // second Sunday of March
  EXPECT_EQ(tzi.DaylightDate.wDay, 2);
  EXPECT_EQ(tzi.StandardDate.wMonth, 11);  // first Sunday of November
  EXPECT_EQ(tzi.StandardDate.wDay, 1);

  use("UTC");
  // UTC has no daylight rules, so the zone ID is unknown rather than standard or daylight.
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(tzi.Bias, 0);
}

TEST_F(TimeZone, LocalTimeFollowsTheRulesForThatInstant) {
  use("Europe/Berlin");
  TIME_ZONE_INFORMATION tzi{};
  ASSERT_NE(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_INVALID);
  struct {
    SYSTEMTIME utc;
    WORD hour, day;
  } cases[] = {
      {{2021, 1, 0, 15, 12, 0, 0, 0}, 13, 15},   // winter: +1
      {{2021, 7, 0, 15, 12, 0, 0, 0}, 14, 15},   // summer: +2
      {{2021, 3, 0, 28, 0, 59, 59, 0}, 1, 28},   // just before the change at 01:00 UTC
      {{2021, 3, 0, 28, 1, 0, 0, 0}, 3, 28},     // at the change
      {{2021, 10, 0, 31, 0, 59, 0, 0}, 2, 31},   // still summer
      {{2021, 10, 0, 31, 1, 0, 0, 0}, 2, 31},    // winter again: 02:00 a second time
      {{2021, 12, 0, 31, 23, 30, 0, 0}, 0, 1},   // into the next day
  };
  for (const auto& c : cases) {
    // Each instant is converted with the rules read above and with null, which uses the current
    // zone. Both must agree across the skipped hour in March and the repeated hour in October.
    for (const TIME_ZONE_INFORMATION* zone : std::initializer_list<const TIME_ZONE_INFORMATION*>{&tzi, nullptr}) {
      SYSTEMTIME local{};
      ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(zone, &c.utc, &local));
      EXPECT_EQ(local.wHour, c.hour) << c.utc.wMonth << "/" << c.utc.wDay << " " << c.utc.wHour << (zone ? " rules" : " host");
      EXPECT_EQ(local.wDay, c.day);
    }
  }
}

}  // namespace
