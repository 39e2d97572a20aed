// The library's command line against the running engine of a machine made by setup, and against a machine whose
// engine is missing.
#include "ui/app/command_line.h"

#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/launch_journal.h>
#include <platform/message_box_journal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <sstream>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/util.h"
#include "engine_fixture.h"
#include "log_capture.h"
#include "platform/programs/setup/setup.h"
#include "ui/app/application.h"

namespace {

// Gives config::initialize a module handle made from the address of this very function.
HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

class command_line_switches : public engine_testing::engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::gravik::install_for_tests(machine_root());  // setup lays down the production service
    config::initialize(this_module());
    // In record-only mode launches are written to the journal instead of started, so tests can
    // count them; clearing it makes each test count from zero.
    platform::launch::set_mode(platform::launch::mode::record_only);
    platform::launch::clear_journal();
  }
  // A fresh command_line per call; execute's boolean is the only result, and effects are checked
  // through the engine, the journals and the log.
  bool run(const std::wstring& line) { return command_line().execute(line.c_str()); }
  // What the engine holds now, as a fresh connection sees it.
  template <class F>
  void with_engine(F f) {
    // A separate connection with its own recorder; if it never becomes ready the ASSERT returns
    // from with_engine and f is not called.
    engine_testing::recorder r;
    av::engine engine(r);
    ASSERT_TRUE(r.ready());
    f(engine);
  }
  // Always the same path, so each call overwrites the file the last call wrote.
  std::wstring import_file(const std::string& xml) {
    write_file(L"C:\\Users\\Public\\settings.xml", xml);
    return L"C:\\Users\\Public\\settings.xml";
  }
};

}  // namespace

TEST_F(command_line_switches, default_sets_the_factory_settings_unless_scan_comes_first) {
  // With /scan first, /default sends no settings: the journal still counts zero.
  EXPECT_FALSE(run(L"/scan /default"));
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), 0u);
  EXPECT_FALSE(run(L"/default /scan")) << "the defaults are set, and the window is still to be shown";
  av::engine_settings defaults;
  application::default_engine_settings(defaults);
  with_engine([&](av::engine& e) { EXPECT_EQ(e.get_engine_settings(), defaults); });
  // The update request reaches the service's journal on its own time: wait for it, within a bound.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 20 ms until the request appears or ten seconds pass; the EXPECT after it fails if
  // the deadline won.
  while (journal_count("GRV_start_updating") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(journal_count("GRV_start_updating"), 1u);
  // /default alone is fully handled and answers true.
  EXPECT_TRUE(run(L"/default"));
}

TEST_F(command_line_switches, check_turns_detection_and_protection_on) {
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    // The product file's real-time scanner flag is turned off, so the check at the end can show
    // that /check turned it back on.
    product.record().m_active_real_time_scanner_enabled = 0;
    scope.commit();
  }
  with_engine([](av::engine& e) {
    auto s = e.get_engine_settings();
    // Virus detection and automatic updates are switched off in the engine, so /check has both to
    // turn on again.
    s.detect_viruses = false;
    s.upd_s.is_automatic = false;
    e.set_engine_settings(s, true);
  });
  // An installer imports first: the imported schedule looks for neither kind of threat until "/check".
  const std::wstring settings = import_file(
      "<application><value id=\"ScheduleScan\">1,2,08:30</value>"
      "<value id=\"EnableScheduledScanning\">1</value></application>");
  log_capture log;
  // The switches run from left to right: the import lays down its schedule, then /check changes
  // it.
  EXPECT_TRUE(run(L"/import " + settings + L" /check"));
  // Log lines are "<level> <text>"; these level-0 lines report virus (v) and spyware (s) detection
  // as 1.
  EXPECT_TRUE(log.contains("0 Check command: v=1 s=1"));
  EXPECT_TRUE(log.contains("0 Check command ssheduled settings: v=1 s=1"));
  with_engine([](av::engine& e) {
    const auto s = e.get_engine_settings();
    EXPECT_TRUE(s.detect_spyware && s.detect_viruses && s.upd_s.is_automatic);
    EXPECT_EQ(s.upd_s.update_url, application::default_update_url());
    const auto schedule = e.get_schedule_settings();
    EXPECT_TRUE(schedule.scan.detect_spyware);
    EXPECT_TRUE(schedule.scan.detect_viruses);
    EXPECT_TRUE(schedule.enabled) << "the imported schedule stays as it was otherwise";
    const std::time_t at = static_cast<std::time_t>(schedule.time);
    // The schedule time is seconds since the epoch; in local time the hour is the 08 of the
    // imported "1,2,08:30".
    EXPECT_EQ(std::localtime(&at)->tm_hour, 8);
  });
  config::product product(config::product_cfg_path());
  config::product::lock scope(product);
  EXPECT_EQ(product.record().m_active_real_time_scanner_enabled, 1);
  scope.commit();
}

TEST_F(command_line_switches, import_takes_the_files_values_and_a_malformed_file_changes_nothing) {
  const std::wstring good = import_file(
      "<application><value id=\"SecuritySetting\">3</value><value id=\"ScheduleScan\">1,2,08:30</value>"
      "<value id=\"EnableScheduledScanning\">1</value><value id=\"proxyServer\">proxy.example</value>"
      "<value id=\"proxyPort\">8080</value><value id=\"DrivesToScan\">C:\\;D:\\</value></application>");
  EXPECT_TRUE(run(L"/import " + good));
  with_engine([](av::engine& e) {
    const auto s = e.get_engine_settings();
    EXPECT_FALSE(s.upd_s.is_automatic) << "3: protection on, manual updates";
    EXPECT_EQ(s.upd_s.proxy_host, L"proxy.example");
    EXPECT_EQ(s.upd_s.proxy_port, 8080);
    const auto schedule = e.get_schedule_settings();
    EXPECT_EQ(schedule.mode, 1);
    EXPECT_TRUE(schedule.enabled);
    const std::time_t at = static_cast<std::time_t>(schedule.time);
    const std::tm local = *std::localtime(&at);
    EXPECT_EQ(std::tuple(local.tm_hour, local.tm_min), std::tuple(8, 30));
  });
  // The import turns protection on once, as SecuritySetting 3 asks.
  EXPECT_EQ(journal_count("GRV_activate_protection"), 1u);
  with_engine([](av::engine& e) {
    const auto schedule = e.get_schedule_settings();
    // The import alone leaves the schedule's scan looking for neither kind; only /check turns them
    // on.
    EXPECT_FALSE(schedule.scan.detect_spyware || schedule.scan.detect_viruses) << "the import's own schedule";
  });
  config::product product(config::product_cfg_path());
  config::product::lock scope(product);
  EXPECT_EQ(product.record().m_drives_to_scan, L"C:\\;D:\\");
  scope.commit();

  // Remembered so the failed imports below can be shown to send no settings at all.
  const std::size_t sent = journal_count("GRV_set_engine_settings");
  for (const std::string& bad : {std::string("<application><value id="), std::string("not xml at all")}) {
    // Both a truncated file and one that is not XML at all make the switch answer false.
    EXPECT_FALSE(run(L"/import " + import_file(bad)));
  }
  EXPECT_FALSE(run(L"/import C:\\no\\such\\file.xml"));
  EXPECT_FALSE(run(L"/import")) << "no file named";
  // A file past the bound is refused before it is parsed, however well-formed it is.
  const std::string padding(import_file_limit_bytes, ' ');
  log_capture log;
  EXPECT_FALSE(run(L"/import " +
                   import_file("<application><value id=\"proxyServer\">big.example</value>" + padding +
                               "</application>")));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    // rfind(..., 0) == 0 is a prefix test: a level-3 parse failure whose text names the size
    // bound.
    return l.rfind("3 Couldn't parse user settins file", 0) == 0 && l.find("more than") != std::string::npos;
  }));
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), sent) << "nothing reached the engine";

  // A bad file ends its own switch only: the switches after it still run.
  platform::message_boxes::clear_journal();
  // The line as a whole answers false, yet /collectlogs after the bad import still shows its box.
  EXPECT_FALSE(run(L"/import " + import_file("not xml at all") + L" /collectlogs"));
  const auto boxes = platform::message_boxes::read_journal();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Collecting Log Files Complete");

  // A time that is not "hh:mm" in a third part keeps the scan at 19:00.
  EXPECT_TRUE(run(L"/import " + import_file("<application><value id=\"ScheduleScan\">08:30</value></application>")));
  with_engine([](av::engine& e) {
    const std::time_t at = static_cast<std::time_t>(e.get_schedule_settings().time);
    EXPECT_EQ(std::localtime(&at)->tm_hour, 19);
  });
}

TEST_F(command_line_switches, pages_counters_and_unknown_words) {
  // The leading word is accepted with the two page switches; each page gives one journal record of
  // kind url or process.
  EXPECT_TRUE(run(L"DNPRO /support /faq"));
  std::size_t urls = 0;
  for (const auto& r : platform::launch::read_journal()) urls += r.kind == "url" || r.kind == "process";
  EXPECT_EQ(urls, 2u);
  // An upper-case switch is not recognized, so the line answers false.
  EXPECT_FALSE(run(L"/SUPPORT")) << "switches are compared exactly";
  EXPECT_FALSE(run(L"DNPRO"));
  platform::message_boxes::clear_journal();
  EXPECT_TRUE(run(L"/collectlogs"));
  const auto boxes = platform::message_boxes::read_journal();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Collecting Log Files Complete");
  // A prefix check on the box's text; on failure the text is printed narrowed.
  EXPECT_EQ(boxes[0].text.rfind(L"Log files were collected and the resulting zip archive " +
                                    config::company_name() + L"Logs.zip was placed on your desktop. ",
                                0),
            0u)
      << util::to_narrow(boxes[0].text);
  EXPECT_TRUE(run(L"/uninstall"));
  {
    config::product product(config::product_cfg_path());
    // Set in its own scope so this product object is gone before the counter is read back below.
    product.set_start_counter(5);
  }
  EXPECT_TRUE(run(L"/resetstartcounter"));
  config::product product(config::product_cfg_path());
  config::product::lock scope(product);
  EXPECT_EQ(product.record().m_start_counter, 0);
  scope.commit();
}

TEST_F(command_line_switches, without_an_engine_every_engine_switch_fails_at_once) {
  // Deleting the engine library from the host machine leaves nothing for the engine switches to
  // connect to.
  std::filesystem::remove(host(platform::gravik::library_path));
  log_capture log;
  for (const wchar_t* line : {L"/default", L"/check", L"/import C:\\x.xml", L"/uninstall /default"}) {
    // The line's length only tells the four cases apart in a failure report.
    SCOPED_TRACE(std::wstring(line).size());
    EXPECT_FALSE(run(line));
  }
  const auto lines = log.lines();
  // Four lines are run, and exactly three failure lines are expected in the log.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("3 command line processing failed", 0) == 0; }),
            3);
}

TEST_F(command_line_switches, an_engine_that_refuses_answers_false) {
  engine_testing::recorder r;
  av::engine running(r);
  ASSERT_TRUE(r.ready());
  // The engine is told to answer 2 to every settings call, so both /check and /default see their
  // settings refused.
  control("result GRV_set_engine_settings 2");
  EXPECT_FALSE(run(L"/check"));
  EXPECT_FALSE(run(L"/default"));
}

// An engine that never reports: each engine switch gives up after the engine's wait limit and answers false.
TEST_F(command_line_switches, an_engine_that_never_reports_ends_the_switch_with_false) {
  engine_testing::recorder r;
  av::engine running(r);
  ASSERT_TRUE(r.ready());
  control("first_reports");  // later connections get no first reports
  log_capture log;
  EXPECT_FALSE(run(L"/default"));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("the engine did not answer within") != std::string::npos;
  })) << ::testing::PrintToString(lines);
}
