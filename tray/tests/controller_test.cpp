// The tray controller against the installed engine: the two hops, the state shown on the icon, the menu and what
// its entries do, the balloons, the protection popup with real threats, the shell's restart and the counters.
#include <gmock/gmock.h>
#include <shellapi.h>

#include <mutex>
#include <optional>

#include "core/config/configs.h"
#include "core/engine/messages.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"
#include "tray_test.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace shell = platform::shell;

class Controller : public tray_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    shell::clear_record();
  }
  void TearDown() override {
    tray_.reset();
    fixture::TearDown();
  }

  tray::main_controller& start(const std::wstring& command_line = L"") {
    tray::main_controller::options o;
    o.run_loop = false;
    o.program_folder = product_resources();
    o.html_folder = resources() + L"html";
    tray_ = std::make_unique<tray::main_controller>(GetModuleHandleW(nullptr), command_line, o);
    return *tray_;
  }
  tray::main_controller& connected() {
    auto& t = start();
    EXPECT_TRUE(pump_until([&] { return t.engine_state() != 0 && !shell::icons().empty() && settled(); }));
    return t;
  }
  // The start-up picture has gone through both hops (the protection state came last).
  bool settled() { return !logged("Real-time protection state:").empty(); }

  shell::tray_icon icon() {
    auto all = shell::icons();
    return all.empty() ? shell::tray_icon{} : all.back();
  }
  std::wstring text(const wchar_t* key) { return tray::shell_text(tray_->texts().translate(key)); }
  // Opens the menu and chooses the item with the text (or dismisses it with none); answers the items shown.
  std::vector<std::wstring> choose(const std::optional<std::wstring>& item) {
    std::vector<std::wstring> shown;
    shell::set_menu_chooser([&](const shell::menu& m) {
      for (const auto& i : m.items) shown.push_back(i.separator ? L"-" : i.text);
      return item;
    });
    tray_->show_tray_menu();
    pump_until([] { return true; });
    return shown;
  }
  template <class M, class... A>
  void inject(A&&... args) {
    tray_->post_action(av::message_ptr(new M(std::forward<A>(args)...)));
  }
  config::spyware_impl product_cfg() {
    config::product p(config::product_cfg_path());
    config::product::lock scope(p);
    return p.record();
  }

  std::unique_ptr<tray::main_controller> tray_;
};

TEST_F(Controller, QuitOnTheCommandLineMakesNoWindowAndNoConnection) {
  auto& t = start(L"/QUIT");
  EXPECT_FALSE(t.hwnd());
  EXPECT_FALSE(t.engine());
  EXPECT_TRUE(shell::icons().empty());
}

TEST_F(Controller, EventsReachTheirHandlersInOrderAfterBothHopsAndAThrowingCallStopsNothing) {
  auto& t = connected();
  std::vector<std::string> order;
  inject<av::write_to_log_message>(L"first event");
  t.defer_call([&] {
    order.push_back("call");
    throw std::runtime_error("broken handler");
  });
  inject<av::write_to_log_message>(L"second event");
  t.defer_call([&] { order.push_back("after"); });
  // Nothing has run yet: the first hop waits for the window thread.
  EXPECT_TRUE(logged("first event").empty());
  ASSERT_TRUE(pump_until([&] { return !logged("second event").empty(); }));
  EXPECT_THAT(order, ElementsAre("call", "after"));
  ASSERT_EQ(logged("Action error.").size(), 1u);
  EXPECT_THAT(logged("Action error.")[0], HasSubstr("broken handler"));
  // The deferred calls ran first (queued on the window thread), then the two events in the order posted.
  const auto lines = logged("event");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("first event"));
  EXPECT_THAT(lines[1], HasSubstr("second event"));
}

TEST_F(Controller, NotConnectedTheIconWaitsAndTheMenuOffersNothing) {
  auto& t = connected();
  inject<av::engine_state_message>(av::bad);
  ASSERT_TRUE(pump_until([&] { return t.engine_state() == 0; }));
  EXPECT_EQ(icon().icon, 130u);
  EXPECT_EQ(icon().tip, text(L"WAITING_FOR_SERVICE"));
  EXPECT_TRUE(choose(std::nullopt).empty());
  EXPECT_TRUE(shell::menus().empty());  // no menu opened at all
}

TEST_F(Controller, ProtectionFollowsTheMenuWithTipIconAndBalloons) {
  auto& t = connected();
  // Protection is off on a fresh machine: the tip says so and the icon blinks between 130 and 107.
  EXPECT_FALSE(t.engine()->protection_state());
  EXPECT_EQ(icon().tip, text(L"SCANNER_DEACTIVATED"));
  EXPECT_TRUE(t.icon()->animating());
  EXPECT_TRUE(shell::balloons().empty());  // the first state of the process is only remembered

  const auto shown = choose(text(L"ACTIVATE_AP"));
  EXPECT_THAT(shown, ElementsAre(text(L"SYSTRAY_OPENKS"), text(L"SYSTRAY_UPDATE"), L"-", text(L"ACTIVATE_AP"),
                                 text(L"ENABLE_GAME_MODE")));
  ASSERT_TRUE(pump_until([&] { return !shell::balloons().empty(); }));
  EXPECT_TRUE(t.engine()->protection_state());
  EXPECT_EQ(shell::balloons()[0].text, text(L"SCANNER_ACTIVATED"));
  EXPECT_EQ(shell::balloons()[0].title, config::product_name());
  EXPECT_EQ(shell::balloons()[0].kind, static_cast<unsigned>(NIIF_INFO));
  EXPECT_FALSE(t.icon()->animating());
  EXPECT_EQ(icon().icon, 107u);
  EXPECT_EQ(icon().tip, config::product_name() + L" " + config::suite(config::suite_cfg_path()).version());

  choose(text(L"DEACTIVATE_AP"));
  ASSERT_TRUE(pump_until([&] { return shell::balloons().size() == 2; }));
  EXPECT_EQ(shell::balloons()[1].text, text(L"SCANNER_DEACTIVATED"));
  EXPECT_EQ(shell::balloons()[1].kind, static_cast<unsigned>(NIIF_WARNING));
}

TEST_F(Controller, GameModeSilencesBalloonsAndGivesTheScheduleBackAsItWas) {
  auto& t = connected();
  av::schedule_settings s = t.engine()->get_schedule_settings();
  s.enabled = false;  // the user has no scheduled scans
  t.engine()->set_schedule_settings(s, true);
  choose(text(L"ENABLE_GAME_MODE"));
  EXPECT_EQ(product_cfg().m_game_mode, 1);
  // The state from before game mode is kept on disk (beside product.cfg), not in this process: a restart cannot
  // lose it.
  EXPECT_EQ(product_cfg().m_schedule_before_game_mode, 0);
  EXPECT_TRUE(t.show_balloon(L"t", L"hidden", NIIF_INFO));
  EXPECT_TRUE(shell::balloons().empty());
  const auto shown = choose(text(L"DISABLE_GAME_MODE"));
  EXPECT_EQ(shown.back(), text(L"DISABLE_GAME_MODE"));
  EXPECT_EQ(product_cfg().m_game_mode, 0);
  ASSERT_TRUE(pump_until([&] { return !logged("Game mode is disabled").empty(); }));
  EXPECT_FALSE(t.engine()->get_schedule_settings().enabled);
}

// Another program's connection to the engine: keeps the last schedule the engine reported to it.
class schedule_watch : public av::message_consumer {
 public:
  void consume(const av::message_ptr& m) override {
    if (const auto* s = dynamic_cast<const av::scheduled_settings_message*>(m.get())) {
      std::lock_guard g(lock_);
      last_ = s->schedule;
    }
  }
  std::optional<av::schedule_settings> last() {
    std::lock_guard g(lock_);
    return last_;
  }

 private:
  std::mutex lock_;
  std::optional<av::schedule_settings> last_;
};

// The tray commits its changes at once and never again: a game-mode schedule the engine refuses, even for a
// passing reason, ends there. The tray and product.cfg follow the schedule set elsewhere afterwards, and the
// tray's exit leaves that schedule in the engine.
TEST_F(Controller, ARefusedGameModeScheduleEndsAtOnceAndTheExitLeavesTheNewerSchedule) {
  platform::gravik::install_for_tests(machine_root());
  auto& t = connected();
  av::schedule_settings scheduled = t.engine()->get_schedule_settings();
  scheduled.enabled = true;
  scheduled.day_of_month = 7;
  t.engine()->set_schedule_settings(scheduled, true);
  ASSERT_TRUE(pump_until([&] { return product_cfg().m_scheduled_scanning_enabled == 1; }));

  auto sends = [] {
    const std::string journal = platform::gravik::control("journal").value_or("");
    std::size_t n = 0;
    for (auto at = journal.find("GRV_set_schedule_settings"); at != std::string::npos;
         at = journal.find("GRV_set_schedule_settings", at + 1))
      ++n;
    return n;
  };
  ASSERT_EQ(platform::gravik::control("result GRV_set_schedule_settings 2"), "ok");
  ASSERT_EQ(platform::gravik::control("journal_clear"), "ok");
  choose(text(L"ENABLE_GAME_MODE"));
  ASSERT_EQ(sends(), 1u) << "the game-mode schedule went to the engine";
  EXPECT_TRUE(pump_until([&] { return !logged("The engine refused the schedule change, which is dropped").empty(); }));
  EXPECT_TRUE(t.engine()->get_schedule_settings().enabled) << "the engine's schedule stands";

  // The main window sets another schedule: no scheduled scans, on another day.
  ASSERT_EQ(platform::gravik::control("clear"), "ok");
  scheduled.enabled = false;
  scheduled.day_of_month = 21;
  {
    schedule_watch quiet;
    av::engine elsewhere(quiet);
    elsewhere.set_schedule_settings(scheduled, true);
  }
  EXPECT_TRUE(pump_until([&] { return t.engine()->get_schedule_settings().day_of_month == 21; }))
      << "the tray follows the engine";
  EXPECT_TRUE(pump_until([&] { return product_cfg().m_scheduled_scanning_enabled == 0; }));

  tray_.reset();
  EXPECT_EQ(sends(), 2u) << "the refused send and the main window's: nothing at the tray's exit";
  schedule_watch fresh;
  av::engine reader(fresh);
  ASSERT_TRUE(pump_until([&] { return fresh.last().has_value(); }));
  EXPECT_EQ(fresh.last()->day_of_month, 21);
  EXPECT_FALSE(fresh.last()->enabled);
}

TEST_F(Controller, TheIconComesBackAfterTheShellRestartsWithTheCurrentTip) {
  auto& t = connected();
  const std::wstring tip = icon().tip;
  shell::restart_shell();
  EXPECT_TRUE(shell::icons().empty());
  ASSERT_TRUE(pump_until([&] { return !shell::icons().empty(); }));
  EXPECT_EQ(icon().tip, tip);
  EXPECT_TRUE(t.icon()->shown());
  // Clicks reach the new icon: the right button opens the menu.
  shell::set_menu_chooser([](const shell::menu&) { return std::nullopt; });
  ASSERT_TRUE(shell::click_icon(t.icon()->hwnd(), 0, WM_RBUTTONUP));
  ASSERT_TRUE(pump_until([] { return !shell::menus().empty(); }));
}

TEST_F(Controller, AFinishedScanCountsAndOnlyATrayScanGetsASummary) {
  auto& t = connected();
  const auto before = product_cfg();
  // A scan the main window started: counted, no balloon.
  inject<av::infection_found_message>(av::infection{L"C:\\a.exe", L"Spy.A", {}, 0, 1, 2});
  inject<av::engine_state_message>(av::scan_finsihed);
  ASSERT_TRUE(pump_until([&] { return product_cfg().m_total_scanned == before.m_total_scanned + 1; }));
  EXPECT_EQ(product_cfg().m_total_quarantined, before.m_total_quarantined + 1);
  EXPECT_TRUE(shell::balloons().empty());
  // One the tray started: 12 objects, two threats.
  t.scan().launched_by_tray = true;
  inject<av::object_scanned_message>(L"C:\\x", 12);
  inject<av::infection_found_message>(av::infection{L"C:\\a.exe", L"Spy.A", {}, 0, 1, 2});
  inject<av::infection_found_message>(av::infection{L"C:\\b.exe", L"Spy.B", {}, 0, 1, 2});
  inject<av::engine_state_message>(av::scan_finsihed);
  ASSERT_TRUE(pump_until([&] { return !shell::balloons().empty(); }));
  const auto b = shell::balloons()[0];
  EXPECT_EQ(b.kind, static_cast<unsigned>(NIIF_WARNING));
  EXPECT_THAT(b.text, HasSubstr(L"12 objects"));
  EXPECT_THAT(b.text, HasSubstr(L"00:00:"));
  EXPECT_THAT(b.text, HasSubstr(L"2 threats"));
  EXPECT_EQ(b.text.find(L"<br"), std::wstring::npos);
  EXPECT_EQ(product_cfg().m_total_quarantined, before.m_total_quarantined + 3);
}

TEST_F(Controller, AScanOfThisEditionsKindShowsTheScanningIconTipAndCancelEntry) {
  auto& t = connected();
  av::scan_settings virus_only;
  virus_only.detect_viruses = true;
  inject<av::running_scan_message>(virus_only, 0, 0, L"");
  inject<av::engine_state_message>(av::scanning_files);
  ASSERT_TRUE(pump_until([&] { return !logged("Scanning service state changed: scanning files").empty(); }));
  EXPECT_FALSE(t.scan_running());  // the other edition's kind: not this tray's scan
  EXPECT_NE(icon().tip, text(L"TRAYSCANNINGTEXT"));

  av::scan_settings spyware;
  spyware.detect_spyware = true;
  inject<av::running_scan_message>(spyware, 0, 0, L"");
  ASSERT_TRUE(pump_until([&] { return t.scan_running(); }));
  EXPECT_EQ(icon().tip, text(L"TRAYSCANNINGTEXT"));
  // Protection is off on a fresh machine: the icon blinks between the waiting and the scanning picture.
  EXPECT_TRUE(t.icon()->animating());
  EXPECT_EQ(choose(std::nullopt).front(), text(L"TRAYCANCELSCAN"));

  inject<av::engine_state_message>(av::scan_canceled);
  ASSERT_TRUE(pump_until([&] { return !t.scan_running(); }));
  EXPECT_EQ(icon().tip, text(L"SCANNER_DEACTIVATED"));
  EXPECT_NE(choose(std::nullopt).front(), text(L"TRAYCANCELSCAN"));
}

TEST_F(Controller, ProtectionAndScheduleStatesAreWrittenForTheOverview) {
  auto& t = connected();
  // Written once an update state has been received (the engine reports one when an update has run).
  inject<av::update_state_message>(av::update_idle);
  for (bool on : {false, true}) {
    inject<av::ap_state_message>(on);
    ASSERT_TRUE(pump_until([&] { return product_cfg().m_active_real_time_scanner_enabled == (on ? 1 : 0); }));
  }
  for (bool enabled : {false, true}) {
    av::schedule_settings s = t.engine()->get_schedule_settings();
    s.enabled = enabled;
    inject<av::scheduled_settings_message>(s);
    ASSERT_TRUE(pump_until([&] { return product_cfg().m_scheduled_scanning_enabled == (enabled ? 1 : 0); }));
  }
}

TEST_F(Controller, OnlySpywareFoundOutsideGameModeAndWithoutAutoQuarantineIsListed) {
  auto& t = connected();
  const struct {
    int game_mode, auto_quarantine, kind;
    bool listed;
  } rows[] = {
      {0, 0, 2, true}, {1, 0, 2, false}, {0, 1, 2, false}, {0, 0, 1, false}, {0, 0, 3, false},
  };
  auto listed = [&] { return t.popup()->element_by_id(L"threats-table-list").find_all("option").size(); };
  int n = 0;
  for (const auto& r : rows) {
    {
      config::product p(config::product_cfg_path());
      config::product::lock scope(p);
      p->m_game_mode = r.game_mode;
      p->m_auto_quarantine = r.auto_quarantine;
      scope.commit();
    }
    const std::size_t before = listed();
    const std::wstring object = L"C:\\found" + std::to_wstring(n++) + L".exe";
    inject<av::ap_infection_found_message>(av::infection{object, L"Found", {}, 0, 1, r.kind});
    const std::string line = "object: " + std::string(object.begin(), object.end());
    ASSERT_TRUE(pump_until([&] { return !logged(line).empty(); }));
    EXPECT_EQ(listed(), before + (r.listed ? 1 : 0)) << n;
  }
}

// State -1 is the engine's call for new definitions: the tray starts an update at once, and the scanning display
// is left as for any state that is not a scan.
TEST_F(Controller, StateMinusOneStartsADefinitionsUpdate) {
  auto& t = connected();
  av::scan_settings spyware;
  spyware.detect_spyware = true;
  inject<av::running_scan_message>(spyware, 0, 0, L"");
  ASSERT_TRUE(pump_until([&] { return t.scan_running(); }));
  inject<av::engine_state_message>(static_cast<av::engine_state>(-1));
  ASSERT_TRUE(pump_until([&] { return !logged("Update state changed: ").empty(); }));
  EXPECT_FALSE(t.scan_running());
  EXPECT_EQ(logged("Scanning service state changed: unknown").size(), 1u);
  EXPECT_TRUE(logged("start_updating").empty());
}

// A white-list command the engine refuses is a failure like any other: the host window logs it and the row stays.
TEST_F(Controller, AWhiteListCommandTheEngineRefusesLeavesTheRow) {
  platform::gravik::install_for_tests(machine_root());
  auto& t = connected();
  const av::quarantine_item item{L"C:\\Q", L"x.exe", L"Spy", 1, 1, L"id-x"};
  inject<av::quarntine_changed_message>(av::quarantine_added, std::vector<av::quarantine_item>{item});
  ASSERT_TRUE(pump_until([&] { return t.quarantine_items().size() == 1; }));
  t.popup()->show_infection(av::infection{L"C:\\Q\\x.exe", L"Spy", {}, 0, 1, 2});
  auto rows = [&] { return t.popup()->element_by_id(L"threats-table-list").find_all("option"); };
  rows()[0].set_state(STATE_CHECKED);
  ASSERT_TRUE(platform::gravik::control("result GRV_restore_and_exclude_quarantine_items 3 1"));
  HELEMENT white_list = t.popup()->root_element().find_first("li[name=quarantine_table_add_to_white_list]");
  BEHAVIOR_EVENT_PARAMS p{};
  p.cmd = MENU_ITEM_CLICK;
  p.heTarget = white_list;
  p.he = white_list;
  EXPECT_ANY_THROW(t.popup()->on_menu_item_click(htmlaux::unchecked_ref(white_list), p));
  EXPECT_EQ(rows().size(), 1u);
  // Accepted the next time: the row goes.
  t.popup()->on_menu_item_click(htmlaux::unchecked_ref(white_list), p);
  EXPECT_TRUE(rows().empty());
}

// The overview reads when the system drive was last scanned: a scan of another drive leaves the time alone.
TEST_F(Controller, AScanCoveringTheSystemDriveIsRecorded) {
  auto& t = connected();
  const auto stick = platform::paths::to_host(L"C:\\stick").host;
  std::filesystem::create_directories(stick);
  std::ofstream(stick / "notes.txt") << "nothing to find";
  platform::machine::attach_drive(L'G', stick);
  const auto finished = [&](std::size_t n) { return [&, n] { return product_cfg().m_total_scanned >= n; }; };
  const auto total = product_cfg().m_total_scanned;
  t.perform_command(L"/scan G:\\");
  ASSERT_TRUE(pump_until(finished(total + 1)));
  EXPECT_EQ(product_cfg().m_is_system_drive_scanned, 0);
  t.perform_command(L"/scan \"" + desktop() + L"\"");
  ASSERT_TRUE(pump_until(finished(total + 2)));
  EXPECT_GT(product_cfg().m_is_system_drive_scanned, 0);
  EXPECT_EQ(logged("System drive C: has been scanned").size(), 1u);
}

TEST(ElapsedText, HoursMinutesSecondsWithTwoDigitsEach) {
  EXPECT_EQ(tray::main_controller::elapsed_text(0), L"00:00:00");
  EXPECT_EQ(tray::main_controller::elapsed_text(3725), L"01:02:05");
  EXPECT_EQ(tray::main_controller::elapsed_text(26 * 3600 + 5 * 60 + 3), L"26:05:03");
  EXPECT_EQ(tray::main_controller::elapsed_text(100 * 3600), L"100:00:00");
}

TEST_F(Controller, AThreatOnTheDesktopIsListedAndRemovedForGoodFromThePopup) {
  auto& t = connected();
  choose(text(L"ACTIVATE_AP"));
  ASSERT_TRUE(pump_until([&] { return t.engine()->protection_state(); }));
  const std::wstring file = desktop() + L"tracker.exe";
  write_file(file, "ULMARIC-SPYWARE-TEST-MARKER and the rest of the file");
  // The popup lists it, and the engine's quarantine report reaches the list the popup matches rows against.
  auto rows = [&] { return t.popup()->element_by_id(L"threats-table-list").find_all("option"); };
  ASSERT_TRUE(pump_until([&] { return rows().size() == 1 && t.quarantine_items().size() == 1; }));
  EXPECT_TRUE(IsWindowVisible(t.popup()->hwnd()));
  auto row = rows()[0];
  EXPECT_EQ(std::wstring(row.get_attribute("path")), file);
  EXPECT_EQ(row.find_first(".col3").text(), L"Spyware");
  EXPECT_FALSE(exists(file));  // quarantined

  // Nothing checked: the command asks nothing of the engine and the row stays.
  HELEMENT remove = t.popup()->root_element().find_first("li[name=quarantine_table_remove]");
  BEHAVIOR_EVENT_PARAMS p{};
  p.cmd = MENU_ITEM_CLICK;
  p.heTarget = remove;
  p.he = remove;
  t.popup()->on_menu_item_click(htmlaux::unchecked_ref(remove), p);
  EXPECT_FALSE(logged("Nothing selected").empty());
  EXPECT_EQ(rows().size(), 1u);

  // Checked, then removed: the engine deletes it from quarantine and the row goes.
  row.set_state(STATE_CHECKED);
  t.popup()->on_menu_item_click(htmlaux::unchecked_ref(remove), p);
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(remove != nullptr && t.popup()->root_element().find_first("li[name=quarantine_table_remove]").is_valid());
  ASSERT_TRUE(pump_until([&] { return t.quarantine_items().empty(); }));
  EXPECT_FALSE(logged("Removing 1 items").empty());

  // The close button hides the popup and empties the list.
  write_file(desktop() + L"second.exe", "ULMARIC-SPYWARE-TEST-MARKER");
  ASSERT_TRUE(pump_until([&] { return rows().size() == 1; }));
  SendMessageW(t.popup()->hwnd(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(t.popup()->hwnd()));
  EXPECT_TRUE(rows().empty());
}

TEST_F(Controller, RowsSelectOnlyTheFirstExactlyMatchingQuarantineEntry) {
  auto& t = connected();
  const av::quarantine_item a{L"C:\\Q", L"x.exe", L"Spy", 1, 1, L"id-a"};
  const av::quarantine_item twin{L"C:\\Q", L"x.exe", L"Spy", 1, 2, L"id-twin"};
  const av::quarantine_item other_case{L"C:\\q", L"X.EXE", L"Spy", 1, 1, L"id-case"};
  inject<av::quarntine_changed_message>(av::quarantine_added, std::vector<av::quarantine_item>{other_case, a, twin});
  ASSERT_TRUE(pump_until([&] { return t.quarantine_items().size() == 3; }));
  t.popup()->show_infection(av::infection{L"C:\\Q\\x.exe", L"Spy", {}, 0, 1, 2});
  t.popup()->show_infection(av::infection{L"C:\\Q\\y.exe", L"Spy", {}, 0, 1, 2});
  for (auto& row : t.popup()->element_by_id(L"threats-table-list").find_all("option")) row.set_state(STATE_CHECKED);
  const auto selected = t.popup()->selected_quarantine_items(nullptr);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].id, L"id-a");
  // Restored entries leave the controller's list, one per reported item, the first equal one.
  inject<av::quarntine_changed_message>(av::quarantine_restored, std::vector<av::quarantine_item>{a, a});
  ASSERT_TRUE(pump_until([&] { return t.quarantine_items().size() == 2; }));
  EXPECT_EQ(t.quarantine_items()[1].id, L"id-twin");
}

TEST_F(Controller, NamesShowTheirDirectionControlsAndRowsStillMatchTheQuarantine) {
  auto& t = connected();
  const std::wstring folder = L"C:\\Q";
  const std::wstring file = L"photo\u202Egpj.exe";
  const av::quarantine_item item{folder, file, L"Spy", 1, 1, L"id-rlo"};
  inject<av::quarntine_changed_message>(av::quarantine_added, std::vector<av::quarantine_item>{item});
  ASSERT_TRUE(pump_until([&] { return t.quarantine_items().size() == 1; }));
  t.popup()->show_infection(av::infection{folder + L"\\" + file, L"Spy\u202Ecod", {}, 0, 1, 2});
  auto rows = t.popup()->element_by_id(L"threats-table-list").find_all("option");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].find_all(".col2")[0].text(), L"C:\\Q\\photo[U+202E]gpj.exe");
  EXPECT_EQ(rows[0].find_all(".col1")[0].text(), L"Spy[U+202E]cod");
  rows[0].set_state(STATE_CHECKED);
  const auto selected = t.popup()->selected_quarantine_items(nullptr);
  ASSERT_EQ(selected.size(), 1u) << "the row keeps the name itself";
  EXPECT_EQ(selected[0].id, L"id-rlo");
}

TEST_F(Controller, HintsFollowTheDetectOnlySettingAndOkCloses) {
  auto& t = connected();
  auto* popup = t.popup();
  for (bool detect_only : {true, false}) {
    av::engine_settings s = t.engine()->get_engine_settings();
    s.ap_detect_only = detect_only;
    inject<av::engine_settings_message>(s);
    ASSERT_TRUE(pump_until([&] {
      return popup->element_by_id(L"protection_popup_hint_1").text() ==
             text(detect_only ? L"FILES_NOT_QUARANTIED" : L"TEXT37");
    }));
    EXPECT_STREQ(popup->element_by_id(L"protection_popup_hint_2").get_style_attribute("display"),
                 detect_only ? L"none" : L"block");
  }
  popup->show_infection(av::infection{L"C:\\x.exe", L"Spy", {}, 0, 1, 2});
  EXPECT_TRUE(IsWindowVisible(popup->hwnd()));
  popup->on_html_button_click(popup->element_by_id(L"ok-button"));
  ASSERT_TRUE(pump_until([&] { return !IsWindowVisible(popup->hwnd()); }));
  EXPECT_TRUE(popup->element_by_id(L"threats-table-list").find_all("option").empty());
  EXPECT_EQ(logged("BTN: ok-button").size(), 1u);
}

TEST_F(Controller, ActionsStillPostedWhenTheTrayGoesAreReleased) {
  connected();
  for (int i = 0; i < 50; ++i) inject<av::write_to_log_message>(L"never handled");
  tray_.reset();  // the leak checker fails the test if an action or its message is left behind
  SUCCEED();
}

}  // namespace
