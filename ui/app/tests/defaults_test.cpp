// The factory defaults, and setting them on the installed engine (the engine client's fixture).
#include <gtest/gtest.h>
#include <platform/registry.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <tuple>

#include "core/config/folders.h"
#include "engine_fixture.h"
#include "foundation/registry.h"
#include "log_capture.h"
#include "platform/programs/setup/setup.h"
#include "ui/app/application.h"

namespace {

// Gives config::initialize a module handle made from the address of this very function.
HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

class defaults : public engine_testing::engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    config::initialize(this_module());
  }
  // An installer's value: written elevated, as HKEY_LOCAL_MACHINE wants.
  void set_update_url(const std::wstring& value) {
    // Writing under HKEY_LOCAL_MACHINE needs elevation; nullopt afterwards returns elevation to
    // its default for the rest of the test.
    platform::registry::set_elevated(true);
    replay::registry2::key(HKEY_LOCAL_MACHINE, L"Software\\Corvanel", true).set_string(L"DefUpdateUrl", value);
    platform::registry::set_elevated(std::nullopt);
  }
};

// A machine laid out by setup's own run, as a new user meets it.
class fresh_machine : public platform::testing::machine_test {
 protected:
  // Runs setup's program with args; a nonzero code fails the test with setup's output and is also
  // returned, so the caller can stop.
  static int setup(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = platform::programs::setup::run(args, out, err);
    EXPECT_EQ(code, 0) << out.str() << err.str();
    return code;
  }
};

}  // namespace

TEST_F(fresh_machine, starts_protected_with_the_product_defaults_and_a_forced_setup_keeps_the_users_settings) {
  ASSERT_EQ(setup({}), 0);
  EXPECT_FALSE(platform::gravik::service_running()) << "setup ends the engine's service it started";
  config::initialize(this_module());
  av::engine_settings expected;
  application::default_engine_settings(expected);
  {
    engine_testing::recorder r;
    av::engine engine(r);
    // Waits until the engine reports real-time protection as on, not just until it is ready.
    ASSERT_TRUE(r.wait_for<av::ap_state_message>([](const av::ap_state_message& m) { return m.on; }))
        << "real-time protection is on";
    const av::engine_settings settings = engine.get_engine_settings();
    EXPECT_TRUE(settings == expected);
    EXPECT_EQ(settings.ap_max_scan_file_size, 61440);
    EXPECT_TRUE(settings.upd_s.is_automatic);
    EXPECT_EQ(settings.upd_s.update_url, L"https://download.corvanel.example/Update/KSDNDefsV3/");
    const av::schedule_settings schedule = engine.get_schedule_settings();
    const std::time_t when = static_cast<std::time_t>(schedule.time);
    // The weekday mask 4 has only bit 2 set; with mode 1 and the schedule enabled, the scan runs
    // weekly at hour 19 local time.
    EXPECT_EQ(std::tuple(schedule.mode, schedule.weekdays.to_ulong(), schedule.enabled, std::localtime(&when)->tm_hour),
              std::tuple(1, 4ul, true, 19));

    // The user's own choices since.
    av::engine_settings mine = settings;
    mine.ap_max_scan_file_size = 1024;
    // Cleared so the wait below matches only the report of this change, not an earlier one.
    r.clear();
    engine.set_engine_settings(mine, true);
    ASSERT_TRUE(r.wait_for<av::engine_settings_message>(
        [](const av::engine_settings_message& m) { return m.settings.ap_max_scan_file_size == 1024; }));
    // Protection is turned off as well, so the forced setup can be shown to keep both choices.
    engine.deactivate_protection();
    ASSERT_TRUE(r.wait_for<av::ap_state_message>([](const av::ap_state_message& m) { return !m.on; }));
  }
  // The service is stopped before the repair run, so that run starts it again.
  ASSERT_TRUE(platform::gravik::stop_service());

  // A repair run: the files again, the user's settings kept.
  ASSERT_EQ(setup({"--force"}), 0);
  {
    engine_testing::recorder r;
    av::engine engine(r);
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(engine.get_engine_settings().ap_max_scan_file_size, 1024);
    // After the forced setup the last protection state reported is still off, as the user left it.
    EXPECT_FALSE(r.last<av::ap_state_message>()->on);
  }
  EXPECT_TRUE(platform::gravik::stop_service());
}

TEST_F(defaults, engine_settings_hold_the_factory_values) {
  av::engine_settings s;
  // Fields set in advance, which the defaults must clear.
  s.exclusions = {L"C:\\old"};
  s.upd_s.proxy_host = L"proxy";
  application::default_engine_settings(s);

  // 80 extensions from "386" to "ZL"; "SWF" counted once catches a duplicate entry.
  ASSERT_EQ(s.extensions.size(), 80u);
  EXPECT_EQ(s.extensions.front(), L"386");
  EXPECT_EQ(s.extensions.back(), L"ZL");
  EXPECT_EQ(std::count(s.extensions.begin(), s.extensions.end(), L"SWF"), 1);
  EXPECT_TRUE(s.detect_spyware && s.detect_viruses && s.use_exclusions && s.use_extensions);
  EXPECT_TRUE(s.exclusions.empty() && s.upd_s.proxy_host.empty()) << "the whole record is replaced";
  // The real-time scan defaults: archives skipped, 61440 as the file size limit, scan type and
  // heuristic level 0, disinfection tried, detection not limited to reporting.
  EXPECT_EQ(std::tuple(s.ap_scan_archives, s.ap_max_scan_file_size, s.ap_scan_type, s.ap_heu_level, s.ap_try_disinfect,
                       s.ap_detect_only),
            std::tuple(false, 61440, 0, 0, true, false));
  EXPECT_TRUE(s.upd_s.is_automatic);
  EXPECT_FALSE(s.upd_s.use_proxy);
}

TEST_F(defaults, update_address_comes_from_the_registry_unless_missing_or_empty) {
  const std::wstring built_in = application::default_update_url();
  EXPECT_EQ(built_in.rfind(L"https://", 0), 0u) << "never a plain http address";
  EXPECT_NE(built_in.find(L"/Update/KSDNDefsV3/"), std::wstring::npos);

  // An empty registry value counts as missing: the built-in address is used.
  set_update_url(L"");
  EXPECT_EQ(application::default_update_url(), built_in);
  set_update_url(L"https://mirror.example/defs/");
  EXPECT_EQ(application::default_update_url(), L"https://mirror.example/defs/");
  av::engine_settings s;
  application::default_engine_settings(s);
  // default_engine_settings takes its update address from the same registry value.
  EXPECT_EQ(s.upd_s.update_url, L"https://mirror.example/defs/");
}

TEST_F(defaults, schedule_is_weekly_today_at_seven_in_the_evening) {
  log_capture log;
  av::schedule_settings s;
  // A path set in advance, which the defaults must clear.
  s.scan.paths = {L"C:\\"};
  application::default_schedule_settings(s);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.weekdays.to_ulong(), 4u);
  EXPECT_EQ(std::tuple(s.day_of_month, s.enabled, s.last_scan_time), std::tuple(0, true, std::int64_t{0}));
  EXPECT_TRUE(s.scan.scan_memory && s.scan.scan_local_machine && s.scan.detect_spyware && s.scan.detect_viruses);
  EXPECT_FALSE(s.scan.use_extensions || s.scan.try_disinfect || s.scan.detect_only);
  EXPECT_TRUE(s.scan.paths.empty());

  const std::time_t when = static_cast<std::time_t>(s.time);
  const std::time_t now = std::time(nullptr);
  const std::tm at = *std::localtime(&when);
  const std::tm today = *std::localtime(&now);
  // Compared by year and day of year, so the time must be today in local time at exactly 19:00:00.
  EXPECT_EQ(std::tuple(at.tm_year, at.tm_yday, at.tm_hour, at.tm_min, at.tm_sec),
            std::tuple(today.tm_year, today.tm_yday, 19, 0, 0));
  // Exactly these two level-0 lines; any other line written during the call fails the check.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"0 application::default_schedule_settings", "0 Schedule: v=1 s=1"}));
}

TEST_F(defaults, set_default_engine_settings_reaches_a_running_engine) {
  engine_testing::recorder r;
  av::engine engine(r);
  ASSERT_TRUE(r.ready());
  // Cleared so the waits below see only what set_default_engine_settings caused.
  r.clear();

  application::set_default_engine_settings(engine);

  av::engine_settings expected;
  application::default_engine_settings(expected);
  ASSERT_TRUE(r.wait_for<av::engine_settings_message>(
      [&](const av::engine_settings_message& m) { return m.settings == expected; }));
  ASSERT_TRUE(r.wait_for<av::scheduled_settings_message>([](const av::scheduled_settings_message& m) {
    return m.schedule.mode == 1 && m.schedule.weekdays.to_ulong() == 4u && m.schedule.enabled;
  }));
  // Protection ends up on, and the protection request was sent exactly once.
  ASSERT_TRUE(r.wait_for<av::ap_state_message>([](const av::ap_state_message& m) { return m.on; }));
  EXPECT_EQ(journal_count("GRV_activate_protection"), 1u);
}

TEST_F(defaults, an_engine_that_refuses_logs_the_protection_failure_and_fails_with_the_settings) {
  log_capture log;
  engine_testing::recorder r;
  av::engine engine(r);
  ASSERT_TRUE(r.ready());
  // Both the protection request and the settings request are refused with 2.
  control("result GRV_activate_protection 2");
  control("result GRV_set_engine_settings 2");
  // The call throws replay::exception_w; the log then has the level-1 protection failure but not
  // the level-1 success line for the settings.
  EXPECT_THROW(application::set_default_engine_settings(engine), replay::exception_w);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1 AP operation failed at this time"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "1 default engine settings set"), lines.end());
}
