// The overview page in the main window: the welcome of a fresh installation, the totals and dates, the scan of
// the system drive remembered, the next scheduled scan, and its full-scan command with its option.
#include "ui/app/pages/overview_page.h"

#include "foundation/registry.h"
#include "page_fixture.h"

namespace {

using overview_page_test = page_testing::page_window_test;
namespace drive = platform::htmlayout::test;

std::int64_t local_time(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t));
}

std::wstring control_value(HELEMENT he) { return htmlaux::get_control_value(he).to_string(); }

// The addresses and programs started since the journal was cleared, one text each.
std::vector<std::wstring> launched() {
  std::vector<std::wstring> out;
  for (const auto& r : platform::launch::read_journal()) {
    std::wstring line = r.program;
    for (const auto& a : r.arguments) line += L" " + a;
    out.push_back(line);
  }
  return out;
}

std::int32_t start_counter() {
  config::product product(config::product_cfg_path());
  config::product::lock scope(product);
  return product.record().m_start_counter;
}

}  // namespace

TEST(next_scheduled_scan, is_the_next_chosen_day_at_the_chosen_time_today_included_while_it_is_ahead) {
  // Mondays, Wednesdays and Fridays at 21:30 (bit 0 Sunday, as the settings page's boxes and the engine), seen on
  // every day of a week in December 2026 (Saturday 12th ... Saturday 19th, Monday 21st), before and after 21:30.
  av::schedule_settings schedule;
  schedule.enabled = true;
  schedule.weekdays.set(1).set(3).set(5);
  const struct {
    const char* seen;
    std::int64_t now, next;
  } rows[] = {
      {"Sat before", local_time(2026, 12, 12, 20, 0), local_time(2026, 12, 14, 21, 30)},
      {"Sat after", local_time(2026, 12, 12, 22, 0), local_time(2026, 12, 14, 21, 30)},
      {"Sun before", local_time(2026, 12, 13, 20, 0), local_time(2026, 12, 14, 21, 30)},
      {"Sun after", local_time(2026, 12, 13, 22, 0), local_time(2026, 12, 14, 21, 30)},
      {"Mon before", local_time(2026, 12, 14, 20, 0), local_time(2026, 12, 14, 21, 30)},
      {"Mon after", local_time(2026, 12, 14, 22, 0), local_time(2026, 12, 16, 21, 30)},
      {"Mon at the minute", local_time(2026, 12, 14, 21, 30), local_time(2026, 12, 16, 21, 30)},
      {"Tue before", local_time(2026, 12, 15, 20, 0), local_time(2026, 12, 16, 21, 30)},
      {"Tue after", local_time(2026, 12, 15, 22, 0), local_time(2026, 12, 16, 21, 30)},
      {"Wed before", local_time(2026, 12, 16, 20, 0), local_time(2026, 12, 16, 21, 30)},
      {"Wed after", local_time(2026, 12, 16, 22, 0), local_time(2026, 12, 18, 21, 30)},
      {"Thu before", local_time(2026, 12, 17, 20, 0), local_time(2026, 12, 18, 21, 30)},
      {"Thu after", local_time(2026, 12, 17, 22, 0), local_time(2026, 12, 18, 21, 30)},
      {"Fri before", local_time(2026, 12, 18, 20, 0), local_time(2026, 12, 18, 21, 30)},
      {"Fri after", local_time(2026, 12, 18, 22, 0), local_time(2026, 12, 21, 21, 30)},
  };
  // The stored date plays no part: weeks old (never a date in the past), or ahead of today.
  for (const std::int64_t stored : {local_time(2026, 11, 2, 21, 30), local_time(2027, 3, 3, 21, 30)}) {
    schedule.time = stored;
    for (const auto& r : rows) EXPECT_EQ(next_scheduled_scan(schedule, r.now), r.next) << r.seen;
  }
  // A single day chosen, looked at on that day after its time: a week on.
  av::schedule_settings one_day = schedule;
  one_day.weekdays.reset().set(6);
  EXPECT_EQ(next_scheduled_scan(one_day, local_time(2026, 12, 12, 22, 0)), local_time(2026, 12, 19, 21, 30));
  one_day.weekdays.reset().set(0);
  EXPECT_EQ(next_scheduled_scan(one_day, local_time(2026, 12, 19, 22, 0)), local_time(2026, 12, 20, 21, 30));

  av::schedule_settings off = schedule;
  off.enabled = false;
  EXPECT_EQ(next_scheduled_scan(off, local_time(2026, 12, 14, 8, 0)), 0);
  off.enabled = true;
  off.weekdays.reset();
  EXPECT_EQ(next_scheduled_scan(off, local_time(2026, 12, 14, 8, 0)), 0);
}

TEST_F(overview_page_test, a_fresh_installation_welcomes_once_and_an_upgrade_never) {
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_start_counter = 0;
    product.record().m_total_scanned = 1234;
    scope.commit();
  }
  start();
  EXPECT_EQ(style("#overview_first_start", "display"), L"block");
  EXPECT_EQ(style("#overview_regular", "display"), L"none");
  EXPECT_EQ(control_value(find("#total_scanned")), L"1234");
  EXPECT_EQ(start_counter(), 1);
  // A scan ends: the regular page.
  overview->on_scan_finished(av::scan_settings{});
  EXPECT_EQ(style("#overview_regular", "display"), L"block");

  // The page as the next start finds it: counter 1, the regular page; counter 0 with "Upgrade" 1 as well.
  page_context context;
  context.words = process_translator();
  auto first_start_shown = [&] {
    overview_page next(context);
    next.attached(find("#overview-page"));
    return style("#overview_first_start", "display") == L"block";
  };
  EXPECT_FALSE(first_start_shown());
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_start_counter = 0;
    scope.commit();
  }
  // The family's key, not the company's: an upgrade written there must be seen.
  replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ulmaric\\DNPRO", true);
  key.set_dword(L"Upgrade", 1);
  EXPECT_FALSE(first_start_shown()) << "an upgrade is no fresh installation";
  key.set_dword(L"Upgrade", 0);
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_start_counter = 0;
    scope.commit();
  }
  EXPECT_TRUE(first_start_shown());
}

TEST_F(overview_page_test, a_scan_of_the_system_drive_is_remembered_and_the_dates_follow) {
  start();
  av::scan_settings other_drive;
  other_drive.paths = {L"D:\\Data"};
  overview->on_scan_finished(other_drive);
  config::product product(config::product_cfg_path());
  EXPECT_EQ(product.system_drive_scanned(), 0);
  EXPECT_EQ(style("#never_scanned", "display"), L"block") << "still never scanned";

  av::scan_settings windows;
  windows.paths = {L"D:\\Data", L"c:\\Windows"};
  overview->on_scan_finished(windows);
  EXPECT_NE(product.system_drive_scanned(), 0);
  EXPECT_EQ(style("#was_scanned", "display"), L"block");
  EXPECT_EQ(text("#last_scan_date"), local_date_text(product.system_drive_scanned()));

  // Days ago by whole days; the schedule of the engine is off: no next date.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  struct {
    std::int64_t hours;
    const wchar_t* key;
  } const ages[] = {{30, L"ONE_DAY_AGO"}, {73, nullptr}};
  for (const auto& age : ages) {
    product.set_system_drive_scanned(now - age.hours * 3600);
    overview->update_scan_dates(av::schedule_settings{});
    const std::wstring expected =
        age.key ? process_translator()->text(age.key) : L"3 " + process_translator()->text(L"DAYS_AGO");
    EXPECT_EQ(text("#scanned_days_ago"), expected) << age.hours;
  }
  EXPECT_EQ(style("#scan_is_off_label", "display"), L"block");
  EXPECT_EQ(text("#next_scan_date"), L"");
}

// The option is stored; the full scan the window starts looks for both kinds either way.
TEST_F(overview_page_test, the_full_scan_looks_for_both_kinds_and_the_option_is_stored) {
  set_mask(0);
  start();
  drive::click(find("#overview_start_full_scan"));
  ASSERT_TRUE(pump_until([&] { return scans().size() >= 1; }, std::chrono::seconds(15))) << journal();
  EXPECT_NE(scans()[0].find("detect_viruses=1"), std::string::npos) << scans()[0];
  EXPECT_EQ(current_page(), "scan");

  drive::click(find("#overview-page-seek-all-threats-checkbox_1"));
  EXPECT_EQ(mask() & 1, 1);
  drive::click(find("#overview_start_full_scan"));
  ASSERT_TRUE(pump_until([&] { return scans().size() >= 2; }, std::chrono::seconds(15))) << journal();
  EXPECT_NE(scans()[1].find("detect_viruses=1"), std::string::npos) << scans()[1];
  EXPECT_NE(scans()[1].find("scan_memory=1"), std::string::npos) << scans()[1];
}

TEST_F(overview_page_test, days_ago_by_the_calendar_and_by_whole_days) {
  start();
  translator& words = *process_translator();
  const std::wstring three_days = L"3 " + words.text(L"DAYS_AGO");
  struct {
    std::int64_t then, now;
    std::wstring expected;
  } const cases[] = {
      {local_time(2026, 12, 14, 9, 0), local_time(2026, 12, 14, 12, 0), words.text(L"TODAY")},
      {local_time(2026, 12, 13, 22, 0), local_time(2026, 12, 14, 8, 0), words.text(L"YESTERDAY")},
      {local_time(2026, 12, 13, 2, 0), local_time(2026, 12, 14, 8, 0), words.text(L"ONE_DAY_AGO")},
      {local_time(2026, 12, 11, 7, 0), local_time(2026, 12, 14, 8, 0), three_days},
  };
  for (const auto& c : cases) EXPECT_EQ(days_ago_text(words, c.then, c.now), c.expected) << c.then;
  EXPECT_NE(words.text(L"TODAY"), words.text(L"YESTERDAY"));
}

TEST_F(overview_page_test, protection_is_shown_as_the_engine_reports_it_with_the_way_to_turn_it_on) {
  // Before any report the page claims nothing.
  page_context context;
  context.words = process_translator();
  start();
  ASSERT_TRUE(pump_until([&] { return style("#status_banner", "display") == L"block"; }))
      << "the engine's report of real-time protection is shown";
  overview->set_protection_state(true);
  EXPECT_EQ(style("#protection_on", "display"), L"block");
  EXPECT_EQ(style("#protection_off", "display"), L"none");
  EXPECT_EQ(style("#protection_turn_on", "display"), L"none");

  overview->set_protection_state(false);
  EXPECT_EQ(style("#protection_on", "display"), L"none");
  EXPECT_EQ(style("#protection_off", "display"), L"block");
  EXPECT_EQ(style("#protection_turn_on", "display"), L"block");
  drive::click(find("#protection_turn_on"));
  EXPECT_TRUE(pump_until([&] { return current_page() == "settings"; }));

  // A page that has heard nothing from the engine hides the line.
  overview_page fresh(context);
  HTMLayoutSetStyleAttribute(find("#status_banner"), "display", L"block");
  fresh.attached(find("#overview-page"));
  EXPECT_EQ(style("#status_banner", "display"), L"none");
}

TEST_F(overview_page_test, the_tip_the_product_update_and_the_other_editions_page_are_opened) {
  start();
  platform::launch::clear_journal();
  HELEMENT tip = find("#quick_tip_url");
  HTMLayoutSetAttributeByName(tip, "href", L"https://www.corvanel.example/tip-7");
  HTMLayoutSetStyleAttribute(tip, "display", L"block");
  drive::click(tip);
  auto opened = [](const std::wstring& part) {
    for (const std::wstring& line : launched())
      if (line.find(part) != std::wstring::npos) return true;
    return false;
  };
  EXPECT_TRUE(opened(L"https://www.corvanel.example/tip-7"));
  // An address of another kind from the tip file starts nothing.
  platform::launch::clear_journal();
  HTMLayoutSetAttributeByName(tip, "href", L"file:///C:/Windows/notepad.exe");
  drive::click(tip);
  EXPECT_TRUE(launched().empty());

  drive::click(find("[name=overview_updating]"));
  EXPECT_TRUE(opened(L"Tray.exe /update"));

  platform::launch::clear_journal();
  HELEMENT other = find("[name=overview_open_opposite_product]");
  drive::click(other);
  ASSERT_EQ(launched().size(), 1u);
  EXPECT_EQ(launched()[0].find(L"https://"), 0u) << "the web site's login address";
  EXPECT_NE(launched()[0].find(L"overview"), std::wstring::npos) << "with the page it names";
  // A link that names no page opens nothing.
  platform::launch::clear_journal();
  HTMLayoutSetAttributeByName(other, "goto", L"");
  drive::click(other);
  EXPECT_TRUE(launched().empty());
}
