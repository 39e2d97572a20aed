// When the scheduled scan runs: the next run from a given moment over every weekday, before and after the chosen
// time, for weekly, daily and monthly schedules; and the service, which counts from its start and so never runs a
// scan at start for a time that passed while it was down.
#include <gtest/gtest.h>
#include <platform/testing/time_zone.h>

#include <ctime>

#include "../common/locations.h"
#include "../service/next_run.h"
#include "../service/store.h"
#include "engine_harness.h"

namespace gravik::testing {
namespace {

std::int64_t local(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t));
}

std::uint32_t days(std::initializer_list<int> weekdays) {  // 0 Sunday .. 6 Saturday
  std::uint32_t bits = 0;
  for (int d : weekdays) bits |= 1u << d;
  return bits;
}

TEST(next_run, is_the_next_chosen_day_at_the_chosen_time_today_included_while_it_is_ahead) {
  platform::testing::scoped_time_zone zone("Europe/Berlin");
  struct row {
    const char* seen;  // what the row shows
    std::int32_t mode;
    std::uint32_t weekdays;
    std::int32_t day_of_month;
    std::int64_t now, next;
  };
  const std::uint32_t mon_wed_fri = days({1, 3, 5});
  // December 2026: Saturday 12th, Sunday 13th, Monday 14th ... Saturday 19th, Monday 21st.
  const row rows[] = {
      {"Sat before", 1, mon_wed_fri, 0, local(2026, 12, 12, 20, 0), local(2026, 12, 14, 21, 30)},
      {"Sat after", 1, mon_wed_fri, 0, local(2026, 12, 12, 22, 0), local(2026, 12, 14, 21, 30)},
      {"Sun before", 1, mon_wed_fri, 0, local(2026, 12, 13, 20, 0), local(2026, 12, 14, 21, 30)},
      {"Sun after", 1, mon_wed_fri, 0, local(2026, 12, 13, 22, 0), local(2026, 12, 14, 21, 30)},
      {"Mon before", 1, mon_wed_fri, 0, local(2026, 12, 14, 20, 0), local(2026, 12, 14, 21, 30)},
      {"Mon after", 1, mon_wed_fri, 0, local(2026, 12, 14, 22, 0), local(2026, 12, 16, 21, 30)},
      {"Mon at the minute", 1, mon_wed_fri, 0, local(2026, 12, 14, 21, 30), local(2026, 12, 16, 21, 30)},
      {"Tue before", 1, mon_wed_fri, 0, local(2026, 12, 15, 20, 0), local(2026, 12, 16, 21, 30)},
      {"Tue after", 1, mon_wed_fri, 0, local(2026, 12, 15, 22, 0), local(2026, 12, 16, 21, 30)},
      {"Wed before", 1, mon_wed_fri, 0, local(2026, 12, 16, 20, 0), local(2026, 12, 16, 21, 30)},
      {"Wed after", 1, mon_wed_fri, 0, local(2026, 12, 16, 22, 0), local(2026, 12, 18, 21, 30)},
      {"Thu before", 1, mon_wed_fri, 0, local(2026, 12, 17, 20, 0), local(2026, 12, 18, 21, 30)},
      {"Thu after", 1, mon_wed_fri, 0, local(2026, 12, 17, 22, 0), local(2026, 12, 18, 21, 30)},
      {"Fri before", 1, mon_wed_fri, 0, local(2026, 12, 18, 20, 0), local(2026, 12, 18, 21, 30)},
      {"Fri after", 1, mon_wed_fri, 0, local(2026, 12, 18, 22, 0), local(2026, 12, 21, 21, 30)},
      {"Sat only, Sat after: a week on", 1, days({6}), 0, local(2026, 12, 12, 22, 0), local(2026, 12, 19, 21, 30)},
      {"Sun only, Sat after", 1, days({0}), 0, local(2026, 12, 19, 22, 0), local(2026, 12, 20, 21, 30)},
      {"every day, New Year's Eve after", 1, 0x7F, 0, local(2026, 12, 31, 22, 0), local(2027, 1, 1, 21, 30)},
      {"no day", 1, 0, 0, local(2026, 12, 12, 20, 0), 0},
      {"Sun only across the clock change", 1, days({0}), 0, local(2026, 10, 24, 22, 0), local(2026, 10, 25, 21, 30)},
      {"daily, before", 0, 0, 0, local(2026, 12, 12, 20, 0), local(2026, 12, 12, 21, 30)},
      {"daily, after", 0, 0, 0, local(2026, 12, 12, 22, 0), local(2026, 12, 13, 21, 30)},
      {"monthly 15th, before", 2, 0, 15, local(2026, 12, 15, 20, 0), local(2026, 12, 15, 21, 30)},
      {"monthly 15th, after", 2, 0, 15, local(2026, 12, 15, 22, 0), local(2027, 1, 15, 21, 30)},
      {"monthly 31st in February", 2, 0, 31, local(2027, 1, 31, 22, 0), local(2027, 2, 28, 21, 30)},
  };
  // The stored date plays no part: weeks old, or ahead of the moment seen.
  for (const std::int64_t stored : {local(2026, 11, 2, 21, 30), local(2027, 3, 3, 21, 30)}) {
    for (const row& r : rows) {
      SCOPED_TRACE(r.seen);
      schedule s;
      s.mode = r.mode;
      s.time = stored;
      s.weekdays = r.weekdays;
      s.day_of_month = r.day_of_month;
      s.enabled = true;
      EXPECT_EQ(next_run(s, r.now), r.next);
    }
  }
}

class schedule_service_test : public engine_test {};

// The schedule a user set before: its run was due an hour ago while the service was down. The service starts
// and scans only at the next run.
TEST_F(schedule_service_test, ARunMissedWhileTheServiceWasDownIsNotCaughtUpAtStart) {
  write_file(L"C:\\Scan\\note.txt", "nothing here");
  const std::int64_t now = std::time(nullptr);
  schedule sch;
  sch.mode = 0;
  sch.time = now - 3600;
  sch.enabled = true;
  sch.scan.paths = {L"C:\\Scan"};
  std::filesystem::create_directories(host(locations::data_folder));
  ASSERT_TRUE(store::save(host(locations::data_folder) / "schedule.dat", sch));

  session s(*lib);
  ASSERT_TRUE(s.ready());
  EXPECT_EQ(s.rec.of(13).front().sched.time, now - 3600);
  control("run_schedule");
  control("time_offset 86400");
  control("run_schedule");
  ASSERT_TRUE(s.rec.wait_for(13, [&](const event& e) { return e.sched.last_scan_time >= now + 86400; }));
  for (const auto& report : s.rec.of(13))
    EXPECT_TRUE(report.sched.last_scan_time == 0 || report.sched.last_scan_time >= now + 86400)
        << "a scan ran at start";
}

}  // namespace
}  // namespace gravik::testing
