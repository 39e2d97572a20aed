/*
 * Checks the settings page's pure conversion rules by feeding literal inputs to each function and
 * comparing against expected results. The rules covered are security radios, file-size units,
 * heuristic levels, proxy usability, ports and times, extensions and scheduled times. Most cases
 * run both ways: a value is parsed, mapped and formatted back to the text it came from. Refused
 * input always shows up as an empty optional, never as a default value.
 */
#include "ui/pages/settings_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

using pages::security_choice;

TEST(settings_rules, security_radios_map_both_ways_and_a_foreign_value_changes_nothing) {
  const struct {
    const wchar_t* value;
    security_choice choice;
    int service_mode;
  } radios[] = {{L"1", {true, true}, 0}, {L"2", {false, true}, 0}, {L"3", {true, false}, 2}, {L"4", {false, false}, 2}};
  for (const auto& r : radios) {
    const auto choice = pages::parse_security_radio(r.value);
    ASSERT_TRUE(choice) << r.value;
    EXPECT_EQ(*choice, r.choice);
    EXPECT_EQ(pages::service_update_mode(*choice), r.service_mode) << r.value;
    // Formatting the parsed choice back must give the same digit, so parsing and formatting are
    // exact inverses for "1" to "4".
    EXPECT_EQ(std::to_wstring(pages::security_radio(*choice)), r.value);
  }
  // Refused before anything is sent: the service's update mode is not touched either.
  for (const wchar_t* value : {L"0", L"5", L"", L"-1", L"1x", L"12", L" 1"})
    EXPECT_FALSE(pages::parse_security_radio(value)) << value;
}

TEST(settings_rules, maximum_file_size_converts_clamps_and_refuses_nonsense) {
  const struct {
    const wchar_t* text;
    const wchar_t* unit;
    std::optional<std::int32_t> kilobytes;
  } cases[] = {
      {L"1.5", L"mb", 1536},
      {L"100", L"kb", 100},
      {L"2", L"gb", 2 * 1024 * 1024},
      {L" 7.9 ", L"kb", 7},
      {L"0", L"mb", 0},
      {L"3000", L"gb", std::numeric_limits<std::int32_t>::max()},
      {L"1e30", L"kb", std::numeric_limits<std::int32_t>::max()},
      {L"-1", L"mb", std::nullopt},
      {L"nan", L"mb", std::nullopt},
      {L"inf", L"kb", std::nullopt},
      {L"abc", L"mb", std::nullopt},
      {L"12abc", L"mb", std::nullopt},
      {L"", L"mb", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pages::max_file_size_kilobytes(c.text, c.unit), c.kilobytes) << c.text << " " << c.unit;

  // 1536 KB shown in MB is 1.50, padded to nine characters. The same size in KB is printed as a
  // whole number with no padding.
  EXPECT_EQ(pages::format_max_file_size(1536, L"mb"), L"     1.50") << "right-aligned in nine characters";
  EXPECT_EQ(pages::format_max_file_size(3 * 1024 * 1024, L"gb"), L"     3.00");
  EXPECT_EQ(pages::format_max_file_size(1536, L"kb"), L"1536");
  // The three measures 0 to 2 round-trip through their unit names, and "tb" has no measure.
  for (int measure : {0, 1, 2}) EXPECT_EQ(pages::measure_of_unit(pages::unit_of_measure(measure)), measure);
  EXPECT_FALSE(pages::measure_of_unit(L"tb"));
}

TEST(settings_rules, heuristic_levels_and_the_unusable_proxy) {
  for (std::int32_t level : {0, 1, 2}) EXPECT_EQ(pages::heuristic_level_of(pages::heuristic_value_of(level)), level);
  EXPECT_FALSE(pages::heuristic_level_of(L"HIGH"));
  // A level outside 0 to 2 maps to an empty value instead of failing.
  EXPECT_EQ(pages::heuristic_value_of(7), L"");

  av::update_settings proxy;
  proxy.proxy_host = L" \t\r\n ";
  proxy.proxy_port = 8080;
  // A host made only of blanks, or a port of 0, makes the proxy unusable.
  EXPECT_TRUE(pages::proxy_is_unusable(proxy));
  proxy.proxy_host = L"proxy.example";
  EXPECT_FALSE(pages::proxy_is_unusable(proxy));
  proxy.proxy_port = 0;
  EXPECT_TRUE(pages::proxy_is_unusable(proxy));
}

TEST(settings_rules, impossible_ports_and_times_are_refused) {
  EXPECT_EQ(pages::parse_proxy_port(L"8080"), 8080);
  EXPECT_EQ(pages::parse_proxy_port(L"65535"), 65535);
  // Ports run from 1 to 65535, with no sign and no trailing characters.
  for (const wchar_t* port : {L"0", L"65536", L"99999", L"-80", L"80a", L"", L"123456"})
    EXPECT_FALSE(pages::parse_proxy_port(port)) << port;
  EXPECT_EQ(pages::parse_hour(L"23"), 23);
  EXPECT_EQ(pages::parse_minute(L"05"), 5);
  // Hours run from 0 to 23 and minutes from 0 to 59.
  for (const wchar_t* hour : {L"24", L"-1", L"1h", L"", L"123"}) EXPECT_FALSE(pages::parse_hour(hour)) << hour;
  for (const wchar_t* minute : {L"60", L"x", L""}) EXPECT_FALSE(pages::parse_minute(minute)) << minute;
}

}  // namespace

namespace {

TEST(settings_rules, typed_extensions_are_kept_in_one_form) {
  const struct {
    const wchar_t* typed;
    const wchar_t* kept;  // null: refused
  } cases[] = {{L"exe", L"EXE"},
               {L" .Doc ", L"DOC"},
               {L"tar_gz", L"TAR_GZ"},
               {L"", nullptr},
               {L".", nullptr},
               {L"..exe", nullptr},
               {L"a b", nullptr},
               {L"ex\\e", nullptr},
               {L"*.*", nullptr},
               {L"\u00e9t\u00e9", nullptr},
               {L"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", L"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
               {L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", nullptr}};
  for (const auto& c : cases) {
    const auto kept = pages::normalize_extension(c.typed);
    if (c.kept)
      EXPECT_EQ(kept, std::optional<std::wstring>(c.kept)) << c.typed;
    else
      EXPECT_FALSE(kept) << c.typed;
  }

  // The settings page's own list: only the blanks around an entry go; case, dots and inner blanks stay.
  const struct {
    const wchar_t* typed;
    const wchar_t* kept;  // null: refused
  } page_cases[] = {{L"exe ", L"exe"}, {L"\t Exe\r\n", L"Exe"}, {L".Doc", L".Doc"}, {L" a b ", L"a b"},
                    {L"   ", nullptr}, {L"", nullptr},          {L"\t\n", nullptr}};
  for (const auto& c : page_cases) {
    const auto kept = pages::typed_extension(c.typed);
    if (c.kept)
      EXPECT_EQ(kept, std::optional<std::wstring>(c.kept)) << c.typed;
    else
      EXPECT_FALSE(kept) << c.typed;
  }
}

// The hour and minute boxes change the local time of day only: the date and the seconds stay.
TEST(settings_rules, the_scheduled_time_changes_its_hour_or_minute_only) {
  const std::int64_t base = 1781200000;  // some day in 2026
  const auto before = pages::local_hour_minute(base);
  ASSERT_TRUE(before);
  const auto at_seven = pages::with_local_hour(base, 7);
  ASSERT_TRUE(at_seven);
  EXPECT_EQ(pages::local_hour_minute(*at_seven), std::make_pair(7, before->second));
  // Moving the hour keeps the same local day.
  EXPECT_LT(std::abs(*at_seven - base), 24 * 3600) << "the same day";
  // The seconds past the minute survive the change.
  EXPECT_EQ(*at_seven % 60, base % 60);
  const auto at_half = pages::with_local_minute(*at_seven, 30);
  ASSERT_TRUE(at_half);
  // Changing the minute leaves the hour just set at 7.
  EXPECT_EQ(pages::local_hour_minute(*at_half), std::make_pair(7, 30));
}

}  // namespace
