// The tray and definitions updates: the update state and progress in the icon's tip, the new definitions
// announced once, a failure shown, updates started from the menu and cancelled on the engine and the local
// service, and the tray following a real update through the local service's notices.
#include <gmock/gmock.h>
#include <platform/launch_journal.h>
#include <platform/services/local_service.h>

#include "core/config/configs.h"
#include "core/engine/messages.h"
#include "core/service/endpoint.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"
#include "tray_test.h"

namespace {

using ::testing::HasSubstr;
namespace shell = platform::shell;

const char newer_definitions[] =
    "GRAVIK-DEFINITIONS\nversion=2024.07.01.1\ndate=1719792000\n"
    "signature=spyware Test.Snoop 534e4f4f502d53494721\n";  // "SNOOP-SIG!"

class Updates : public tray_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    shell::clear_record();
    platform::launch::set_mode(platform::launch::mode::record_only);
  }
  void TearDown() override {
    tray_.reset();
    platform::services::stop(service_end_point());
    fixture::TearDown();
  }

  tray::main_controller& connected() {
    tray::main_controller::options o;
    o.run_loop = false;
    o.program_folder = product_resources();
    o.html_folder = resources() + L"html";
    o.notification_folder = resources() + L"html";
    tray_ = std::make_unique<tray::main_controller>(GetModuleHandleW(nullptr), L"", o);
    EXPECT_TRUE(pump_until([&] {
      return tray_->engine_state() != 0 && !shell::icons().empty() && !logged("Real-time protection state:").empty();
    }));
    return *tray_;
  }
  std::wstring tip() {
    auto all = shell::icons();
    return all.empty() ? L"" : all.back().tip;
  }
  std::wstring text(const wchar_t* key) { return tray::shell_text(tray_->texts().translate(key)); }
  static std::wstring service_end_point() { return config::suite(config::suite_cfg_path()).service_end_point(); }
  // A local update source with newer definitions, named in gravik.ini before the engine first starts.
  void newer_definitions_at_the_update_source() {
    write_file(L"C:\\Updates\\gravik.def", newer_definitions);
    const auto ini = platform::paths::to_host(L"C:\\ProgramData\\Lorvensa\\Gravik\\gravik.ini").host;
    std::ofstream(ini, std::ios::app) << "UpdateUrl=file:///C:/Updates/\r\n";
  }

  std::unique_ptr<tray::main_controller> tray_;
};

TEST_F(Updates, TheTipFollowsTheUpdateAndTheNewDefinitionsAreAnnouncedOnce) {
  auto& t = connected();
  const std::wstring before = tip();
  const struct {
    std::function<void()> event;
    std::wstring tip;  // empty: as before the update
  } steps[] = {
      {[&] { t.process_update_state(av::update_checking); }, text(L"THREAT_CHECKING_STATUS")},
      // No total yet: the key changes, the tip is left as it was until a percentage can be shown.
      {[&] { t.process_update_progress(0, 0); }, text(L"THREAT_CHECKING_STATUS")},
      {[&] { t.process_update_progress(200, 800); }, L"Downloading new threat definitions: 25%"},
      {[&] { t.process_update_state(av::update_downloading); }, L"Downloading new threat definitions: 25%"},
      {[&] { t.process_update_progress(900, 800); }, L"Downloading new threat definitions: 100%"},
      {[&] { t.process_update_state(av::update_applying); }, text(L"UPDATE_UI_APPLYING")},
      {[&] { t.process_update_state(av::update_finished); }, L""},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i].event();
    EXPECT_EQ(tip(), steps[i].tip.empty() ? before : steps[i].tip);
  }
  EXPECT_EQ(logged("Updating definitions: 25% (200 of 800)").size(), 1u);
  EXPECT_EQ(logged("Update state changed: finished").size(), 1u);

  // The first settings event after the finish announces the definitions, with their date; later ones do not.
  const auto settings = t.engine()->get_engine_settings();
  t.process_engine_settings(settings);
  t.process_engine_settings(settings);
  const auto announced = logged("notification: New threat definitions of ");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_THAT(announced[0], HasSubstr("/2024"));  // the installed definitions' date, 1 June 2024
}

TEST_F(Updates, AFailureIsShownAndOnlyAnUncancelledUpdateLeadsToTheProductUpdate) {
  auto& t = connected();
  const auto failure_balloons = [&] {
    std::size_t n = 0;
    for (const auto& b : shell::balloons()) n += b.text == text(L"UPDATE_FAILED");
    return n;
  };
  // An automatic update that fails only leaves the tip.
  t.set_update_product_after_defs(true);
  t.process_update_state(av::update_checking);
  t.process_update_state(av::update_failed);
  EXPECT_NE(tip(), text(L"THREAT_CHECKING_STATUS"));
  EXPECT_EQ(failure_balloons(), 0u);
  EXPECT_EQ(logged("Asking the Common Tray to check for updates").size(), 1u);

  // One the user started from the tray says that it failed, once.
  t.start_user_definitions_update();
  t.process_update_state(av::update_checking);
  t.process_update_state(av::update_failed);
  EXPECT_EQ(failure_balloons(), 1u);
  t.process_update_state(av::update_failed);
  EXPECT_EQ(failure_balloons(), 1u);

  // A cancelled definitions update takes the product update with it: a later automatic update that finishes
  // does not start one.
  t.set_update_product_after_defs(true);
  t.process_update_state(av::update_cancelled);
  t.process_update_state(av::update_finished);
  EXPECT_EQ(logged("Asking the Common Tray to check for updates").size(), 1u);
}

TEST_F(Updates, TheMenuStartsTheUpdateThroughTheUserInterface) {
  auto& t = connected();
  platform::launch::clear_journal();
  shell::set_menu_chooser([&](const shell::menu&) { return std::optional<std::wstring>(text(L"SYSTRAY_UPDATE")); });
  t.show_tray_menu();
  pump_until([] { return !platform::launch::read_journal().empty(); }, std::chrono::seconds(10));
  const auto started = platform::launch::read_journal();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(started[0].program, HasSubstr(L"UlmaricSuite.exe"));
  EXPECT_EQ(started[0].arguments, (std::vector<std::wstring>{L"DNPRO", L"/update"}));
  EXPECT_EQ(t.updates()->scan_requested(), 0u);
}

TEST_F(Updates, ACancelReachesTheServiceEvenWhenTheEngineRefusesIt) {
  platform::gravik::install_for_tests(machine_root());
  auto& t = connected();
  ASSERT_TRUE(platform::gravik::control("result GRV_cancel_updating 3 1"));
  t.updates()->cancel();
  EXPECT_EQ(logged("update_popup::cancel").size(), 1u);  // the engine's refusal, logged
  EXPECT_EQ(platform::services::state(service_end_point()).at("update_running.DNPRO"), "0");

  // Both answering: nothing logged.
  t.updates()->cancel();
  EXPECT_EQ(logged("update_popup::cancel").size(), 1u);
  const auto journal = platform::gravik::control("journal");
  ASSERT_TRUE(journal);
  EXPECT_THAT(*journal, HasSubstr("GRV_cancel_updating"));
}

TEST_F(Updates, AnUpdateThroughTheLocalServiceIsFollowedByItsNoticesAndTheTip) {
  newer_definitions_at_the_update_source();
  auto& t = connected();
  ASSERT_TRUE(t.update_listener()) << "the tray subscribes to the service's notices at start";
  service::update(L"DNPRO").start();

  // The engine's own reports reach the tray (what each shows in the tip: the test above); the service's notices
  // reach the tray's observer.
  ASSERT_TRUE(pump_until([&] { return !logged("notification: New threat definitions of").empty(); }));
  for (const char* state : {"checking for update", "downloading", "applying", "finished"})
    EXPECT_EQ(logged(std::string("Update state changed: ") + state).size(), 1u) << state;
  EXPECT_EQ(t.engine()->get_engine_settings().engine_def_version, L"2024.07.01.1");
  EXPECT_EQ(t.update_state(), av::update_finished);
  // The service's notices follow the same update; its path is no installer package, so no installer check.
  ASSERT_TRUE(pump_until([&] { return !logged("Update notice: Idle DNPRO Definitions").empty(); }));
  for (const char* kind : {"Working", "Progress", "DownloadComplete", "CheckComplete"})
    EXPECT_FALSE(logged(std::string("Update notice: ") + kind + " DNPRO Definitions").empty()) << kind;
  EXPECT_TRUE(logged("Checking if new package available").empty());
}

}  // namespace
