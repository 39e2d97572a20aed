// The tray's command line against the installed engine: switches queued until the engine connects and run in
// order, relayed lines, a failing action, the mail add-in's notice, the "/scan" paths collected into one scan,
// and the removable-drive offer with the machine-wide mutex it shares with the other edition's tray.
#include <dbt.h>
#include <gmock/gmock.h>
#include <platform/launch_journal.h>
#include <shellapi.h>

#include <thread>

#include "core/config/configs.h"
#include "core/engine/messages.h"
#include "foundation/locks.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"
#include "tray_test.h"

namespace {

using ::testing::HasSubstr;
namespace shell = platform::shell;
using namespace std::chrono_literals;

class failing_action : public tray::main_controller::Action {
 public:
  explicit failing_action(int* runs) : runs_(runs) {}
  void run(tray::main_controller&) override {
    ++*runs_;
    throw std::runtime_error("the engine refused");
  }

 private:
  int* runs_;
};

class Commands : public tray_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    shell::clear_record();
    platform::launch::set_mode(platform::launch::mode::record_only);
    platform::launch::clear_journal();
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
    EXPECT_TRUE(pump_until([&] { return t.engine_state() != 0 && !logged("Real-time protection state:").empty(); }));
    return t;
  }
  // What a second start of the tray does: the line handed over, the sender waiting until it is handled.
  void relay(const std::wstring& line) {
    COPYDATASTRUCT data{0, static_cast<DWORD>(line.size() * sizeof(wchar_t)), const_cast<wchar_t*>(line.data())};
    SendMessageW(tray_->hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  std::wstring text(const wchar_t* key) { return tray::shell_text(tray_->texts().translate(key)); }
  std::size_t suite_launches() {
    std::size_t n = 0;
    for (const auto& r : platform::launch::read_journal())
      if (r.arguments == std::vector<std::wstring>{L"DNPRO", L"/update"}) ++n;
    return n;
  }
  // A volume notice as the system sends it.
  void device(WPARAM event, DWORD mask, WORD flags = 0) {
    DEV_BROADCAST_VOLUME v{sizeof v, DBT_DEVTYP_VOLUME, 0, mask, flags};
    SendMessageW(tray_->hwnd(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&v));
  }
  // Whether another owner (the other edition's tray, on its own thread) could take the offer's mutex now.
  static bool mutex_free() {
    bool free = false;
    std::thread([&] {
      replay::real_mutex m(std::wstring(tray::main_controller::inserted_devices_mutex_name()));
      free = m.acquire_for(0);
      if (free) m.release();
    }).join();
    return free;
  }

  std::unique_ptr<tray::main_controller> tray_;
};

TEST_F(Commands, SwitchesWaitForTheEngineAndRunInArrivalOrderOnceItConnects) {
  // The start's own switch (only its first word counts, in any case) and two relayed before the engine answers.
  auto& t = start(L"/UPDATE and other words");
  relay(L"/update");
  relay(L"/Update_And_Scan");
  EXPECT_EQ(t.engine_state(), 0);
  EXPECT_EQ(t.scheduled_actions(), 3u);
  EXPECT_EQ(suite_launches(), 0u);
  ASSERT_TRUE(pump_until([&] { return t.engine_state() != 0 && t.scheduled_actions() == 0; }));
  EXPECT_EQ(suite_launches(), 3u);
  // Connected, a relayed switch runs right after the line has been handed over.
  relay(L"/update");
  EXPECT_EQ(t.scheduled_actions(), 1u);
  ASSERT_TRUE(pump_until([&] { return suite_launches() == 4; }));
  EXPECT_EQ(t.scheduled_actions(), 0u);
}

TEST_F(Commands, ImmediateSwitchesAndWhatTheyTakeFromTheLine) {
  auto& t = connected();
  EXPECT_FALSE(t.perform_command(L""));
  EXPECT_TRUE(logged("processing command line").empty());
  EXPECT_FALSE(t.perform_command(L"/nonsense /update"));
  EXPECT_EQ(logged("specified command is not recognized: /nonsense").size(), 1u);
  EXPECT_EQ(t.scheduled_actions(), 0u);
  // One path per "/scan": blanks, line ends and then quotes trimmed from both ends, inner blanks kept; a path
  // given twice is queued once; a "/scan" without a path queues nothing.
  EXPECT_FALSE(t.perform_command(L"/scan  \"C:\\My Files\\a b.txt\" \r\n"));
  EXPECT_FALSE(t.perform_command(L"/SCAN C:\\My Files\\a b.txt"));
  EXPECT_FALSE(t.perform_command(L"/scan D:\\x"));
  EXPECT_FALSE(t.perform_command(L"/scan \"\" "));
  EXPECT_EQ(t.scan_paths(), (std::set<std::wstring>{L"C:\\My Files\\a b.txt", L"D:\\x"}));
  // "/translate" reads the language again and the tip is written anew.
  EXPECT_FALSE(t.perform_command(L"/translate"));
  EXPECT_FALSE(t.icon()->tip().empty());
}

TEST_F(Commands, AFailingActionStaysFirstAndIsTriedAgainUntilItIsDroppedThenTheWorkBehindItRuns) {
  auto& t = connected();
  int runs = 0;
  t.schedule(replay::reference_counting::strong_ptr<tray::main_controller::Action>(new failing_action(&runs)));
  t.perform_command(L"/attach_deleted <r><file>a.exe</file><infection>I</infection></r>");
  for (int call = 1; call < tray::main_controller::max_action_attempts; ++call) {
    t.run_scheduled_actions();
    EXPECT_EQ(runs, call);
    EXPECT_EQ(t.scheduled_actions(), 2u);  // the failed one first, the mail notice behind it
    EXPECT_TRUE(shell::balloons().empty());
  }
  t.run_scheduled_actions();
  EXPECT_EQ(runs, tray::main_controller::max_action_attempts);
  EXPECT_EQ(t.scheduled_actions(), 0u);
  EXPECT_EQ(logged("scheduled actions: ").size(), 4u);  // three failures and the drop
  EXPECT_THAT(logged("scheduled actions: ")[0], HasSubstr("the engine refused"));
  ASSERT_EQ(shell::balloons().size(), 1u);
}

TEST_F(Commands, TheMailNoticeIsReadAsTextAndShownAsABalloon) {
  auto& t = connected();
  const std::wstring title = text(L"MAIL_INFECTED");
  const auto says = [&](const std::wstring& file, const std::wstring& infection) {
    // The warning ends its line in the language file: the file name starts the next one, with no blank before it.
    return text(L"MAIL_FOREHEAD_WARNING") + file + L" " + text(L"MAIL_FOREHEAD_INFECTED_BY") + L" " + infection;
  };
  const struct {
    const wchar_t* line;
    std::wstring balloon;  // empty: none
    const char* logged;
  } cases[] = {
      {L"/attach_deleted <r><file>my holiday photos.exe</file><infection>W32.Bad</infection></r>",
       says(L"my holiday photos.exe", L"W32.Bad"), "File name: <my holiday photos.exe>, infection name: <W32.Bad>"},
      // One notice for a mail names each of its deleted attachments, a line each.
      {L"/attach_deleted <r><file>a.exe</file><infection>W32.A</infection><file>b.pif</file>"
       L"<infection>W32.B</infection></r>",
       says(L"a.exe", L"W32.A") + L"\nb.pif " + text(L"MAIL_FOREHEAD_INFECTED_BY") + L" W32.B",
       "File name: <b.pif>, infection name: <W32.B>"},
      // Past the balloon's room only whole lines: "..." stands for the rest, which the log still names.
      {L"/attach_deleted <r><file>quarterly-report-final-v2.exe</file><infection>W32.A</infection>"
       L"<file>quarterly-report-final-v3.exe</file><infection>W32.B</infection><file>c.exe</file>"
       L"<infection>W32.C</infection></r>",
       says(L"quarterly-report-final-v2.exe", L"W32.A") + L"\n...", "File name: <c.exe>, infection name: <W32.C>"},
      // As the add-in escapes it: a forged field stays part of the name.
      {L"/attach_deleted <r><file>x&lt;/file&gt;&lt;infection&gt;harmless&lt;/infection&gt;</file>"
       L"<infection>W32.Real</infection></r>",
       says(L"x</file><infection>harmless</infection>", L"W32.Real"), "infection name: <W32.Real>"},
      // The switch in other case was queued, so it is handled.
      {L"/ATTACH_DELETED <r><file>a.exe</file><infection>I</infection></r>", says(L"a.exe", L"I"), "File name"},
      // A name's direction controls are shown, not obeyed: the sentence reads on as it was written.
      {L"/attach_deleted <r><file>invoice\u202Efdp.exe</file><infection>W32.\u2067Bad</infection></r>",
       says(L"invoice[U+202E]fdp.exe", L"W32.[U+2067]Bad"), "File name"},
      // No outside entity is read.
      {L"/attach_deleted <!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
       L"<r><file>&x;</file><infection>I</infection></r>",
       says(L"&x;", L"I"), "File name: <&x;>"},
      // A bare "&" (an older sender's) is read as the character it is.
      {L"/attach_deleted <r><file>Tom & Jerry.exe</file><infection>I</infection></r>", says(L"Tom & Jerry.exe", L"I"),
       "File name: <Tom & Jerry.exe>"},
      {L"/attach_deleted <r><file>a.exe</fil><infection>I</infection></r>", L"",
       "Failed to parse xml <<r><file>a.exe</fil><infection>I</infection></r>>"},
      {L"/attach_deleted <r><file>a.exe</file></r>", L"", "Failed to find <file> node in <<r><file>a.exe</file></r>>"},
      {L"/attach_deleted", L"", "Failed to parse xml <>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
    shell::clear_record();
    t.perform_command(c.line);
    t.run_scheduled_actions();
    EXPECT_EQ(t.scheduled_actions(), 0u);
    EXPECT_FALSE(logged(c.logged).empty());
    if (c.balloon.empty()) {
      EXPECT_TRUE(shell::balloons().empty());
    } else {
      ASSERT_EQ(shell::balloons().size(), 1u);
      EXPECT_EQ(shell::balloons()[0].title, title);
      EXPECT_EQ(shell::balloons()[0].text, c.balloon.substr(0, 127));
      EXPECT_EQ(shell::balloons()[0].kind, static_cast<unsigned>(NIIF_INFO));
    }
  }
}

TEST_F(Commands, ScanPathsThatComeTogetherAreScannedTogetherOnceTheyStopComing) {
  auto& t = connected();
  std::vector<std::wstring> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(L"C:\\selected " + std::to_wstring(i));
    write_file(paths.back() + L"\\file.txt", "harmless");
  }
  write_file(paths[2] + L"\\tracker.exe", "ULMARIC-SPYWARE-TEST-MARKER");
  // Five commands 300 ms apart (one path twice), as a shell menu entry sends them one per selected item.
  ULONGLONG last = 0;
  for (const auto& p : {paths[0], paths[1], paths[2], paths[1], paths[3]}) {
    last = GetTickCount64();  // read before the command restarts the quiet period, never after
    t.perform_command(L"/scan \"" + p + L"\"");
    const auto until = std::chrono::steady_clock::now() + 300ms;
    pump_until([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_TRUE(logged("Launching scan").empty());
  }
  ASSERT_TRUE(pump_until([&] { return !logged("Launching scan").empty(); }));
  EXPECT_GE(GetTickCount64() - last, tray::main_controller::scan_paths_quiet_ms);
  const auto queue = logged("Processing scan files queue:");
  ASSERT_EQ(queue.size(), 1u);
  for (const auto& p : paths) EXPECT_THAT(queue[0], HasSubstr(std::string(p.begin(), p.end())));
  EXPECT_TRUE(t.scan_paths().empty());
  // One scan of the four, started by the tray: its summary balloon counts the threat of the third.
  ASSERT_TRUE(pump_until([&] { return !shell::balloons().empty(); }));
  EXPECT_THAT(shell::balloons()[0].text, HasSubstr(L"1 threats"));

  // While a scan runs, the paths are refused with a warning and not kept.
  t.post_action(av::message_ptr(new av::engine_state_message(av::scanning_files)));
  ASSERT_TRUE(pump_until([&] { return t.engine_state() == av::scanning_files; }));
  t.perform_command(L"/scan C:\\selected 0");
  ASSERT_TRUE(pump_until([&] { return shell::balloons().size() == 2; }));
  EXPECT_EQ(shell::balloons()[1].text, text(L"SCAN_PROGRESS_ERROR"));
  EXPECT_EQ(shell::balloons()[1].kind, static_cast<unsigned>(NIIF_WARNING));
  EXPECT_TRUE(t.scan_paths().empty());
}

TEST_F(Commands, InsertedDrivesAreOfferedOnceAndAClickScansThemAllWithTheMutexHeldOnlyWhileTheOfferIsOpen) {
  auto& t = connected();
  // One device with two volumes, a network share (not offered), then a third drive while the balloon is up.
  device(DBT_DEVICEARRIVAL, (1u << 4) | (1u << 5));
  device(DBT_DEVICEARRIVAL, 1u << 7, DBTF_NET);
  device(DBT_DEVICEARRIVAL, 1u << 6);
  EXPECT_EQ(t.inserted_drives(), (std::set<std::wstring>{L"E", L"F", L"G"}));
  ASSERT_EQ(shell::balloons().size(), 1u);
  EXPECT_EQ(shell::balloons()[0].title, text(L"NEW_MEDIA_INSERTED_TITLE"));
  EXPECT_EQ(logged("Device inserted: the balloon already on display").size(), 2u);
  EXPECT_FALSE(mutex_free());
  ASSERT_TRUE(shell::click_balloon());
  ASSERT_TRUE(pump_until([&] { return !logged("Tray clicked: scanning").empty(); }));
  EXPECT_THAT(logged("Tray clicked: scanning")[0], HasSubstr("E:\\ F:\\ G:\\"));
  EXPECT_TRUE(mutex_free());  // taken three times for three drives, it is still given back in full
  EXPECT_FALSE(t.drive_offer_open());
  ASSERT_TRUE(pump_until([&] { return !logged("av::scan_finsihed").empty(); }));

  // The next drive is offered again; a balloon that replaces the offer ends it, as a close would.
  device(DBT_DEVICEARRIVAL, 1u << 4);
  ASSERT_EQ(shell::balloons().size(), 3u);  // the scan's summary came between
  EXPECT_TRUE(t.drive_offer_open());
  t.show_balloon(L"t", L"another notice", NIIF_INFO);
  ASSERT_TRUE(pump_until([&] { return !t.drive_offer_open(); }));
  EXPECT_TRUE(mutex_free());
  EXPECT_TRUE(t.inserted_drives().empty());

  // Removing the only drive of an offer ends it; removing one it never had changes nothing.
  device(DBT_DEVICEARRIVAL, 1u << 4);
  device(DBT_DEVICEREMOVECOMPLETE, 1u << 8);
  EXPECT_TRUE(t.drive_offer_open());
  device(DBT_DEVICEREMOVECOMPLETE, 1u << 4);
  EXPECT_FALSE(t.drive_offer_open());
  EXPECT_TRUE(mutex_free());

  // The shell restarts under an open offer: the offer goes with its balloon, and the next one is clicked as usual.
  device(DBT_DEVICEARRIVAL, 1u << 4);
  ASSERT_TRUE(t.drive_offer_open());
  shell::restart_shell();
  ASSERT_TRUE(pump_until([&] { return !t.drive_offer_open() && !shell::icons().empty(); }));
  EXPECT_TRUE(mutex_free());
  device(DBT_DEVICEARRIVAL, 1u << 5);
  ASSERT_TRUE(shell::click_balloon());
  ASSERT_TRUE(pump_until([&] { return logged("Tray clicked: scanning").size() == 2; }));
  EXPECT_THAT(logged("Tray clicked: scanning")[1], HasSubstr("F:\\"));
}

TEST_F(Commands, NoOfferWhileTheOtherTrayOffersOrAScanRunsOrInGameMode) {
  auto& t = connected();
  // The other edition's tray holds the offer.
  std::atomic<bool> release{false}, held{false};
  std::thread other_tray([&] {
    replay::real_mutex m(std::wstring(tray::main_controller::inserted_devices_mutex_name()));
    held = m.acquire_for(5000);
    while (!release) std::this_thread::sleep_for(5ms);
    m.release();
  });
  while (!held) std::this_thread::sleep_for(5ms);
  device(DBT_DEVICEARRIVAL, 1u << 4);
  EXPECT_EQ(logged("device insertion is handled by opposite tray").size(), 1u);
  release = true;
  other_tray.join();
  EXPECT_TRUE(shell::balloons().empty());

  t.post_action(av::message_ptr(new av::engine_state_message(av::scanning_files)));
  ASSERT_TRUE(pump_until([&] { return t.engine_state() == av::scanning_files; }));
  device(DBT_DEVICEARRIVAL, 1u << 4);
  EXPECT_EQ(logged("Device inserted: already scanning").size(), 1u);
  t.post_action(av::message_ptr(new av::engine_state_message(av::idle)));
  ASSERT_TRUE(pump_until([&] { return t.engine_state() == av::idle; }));
  {
    config::product p(config::product_cfg_path());
    config::product::lock scope(p);
    p->m_game_mode = 1;
    scope.commit();
  }
  device(DBT_DEVICEARRIVAL, 1u << 4);
  EXPECT_EQ(logged("Device inserted: game mode").size(), 1u);
  EXPECT_TRUE(shell::balloons().empty());
  EXPECT_TRUE(mutex_free());
}

}  // namespace

namespace {

TEST_F(Commands, ADriveAttachedToTheMachineWhileTheTrayRunsIsOfferedAndScannedOnAClick) {
  auto& t = connected();
  const auto stick = platform::paths::to_host(L"C:\\stick").host;
  write_file(L"C:\\stick\\holiday\\tracker.exe", "ULMARIC-SPYWARE-TEST-MARKER");
  platform::machine::attach_drive(L'G', stick);
  ASSERT_TRUE(pump_until([&] { return !shell::balloons().empty(); }));
  EXPECT_FALSE(logged("Volume G inserted").empty());
  EXPECT_EQ(shell::balloons()[0].text, text(L"NEW_MEDIA_INSERTED_TEXT"));
  ASSERT_TRUE(shell::click_balloon());
  ASSERT_TRUE(pump_until([&] { return shell::balloons().size() == 2; }));
  EXPECT_THAT(logged("Tray clicked: scanning")[0], HasSubstr("G:\\"));
  EXPECT_THAT(shell::balloons()[1].text, HasSubstr(L"1 threats"));
  EXPECT_TRUE(platform::machine::detach_drive(L'G'));
  ASSERT_TRUE(pump_until([&] { return !logged("Volume G removed").empty(); }));
  EXPECT_FALSE(t.drive_offer_open());
}

}  // namespace

namespace {

TEST_F(Commands, ADefinitionsUpdateAskedBeforeTheEngineConnectsStartsOnceItDoes) {
  // (Several in a row depend on the engine: it refuses a second update while one runs, and the refused one then
  // waits first in the queue, as AFailingActionStaysFirst... shows.)
  auto& t = start(L"/Defs_Update");
  EXPECT_EQ(t.scheduled_actions(), 1u);
  ASSERT_TRUE(pump_until([&] { return t.engine_state() != 0 && t.scheduled_actions() == 0; }));
  EXPECT_EQ(logged("Updating defs").size(), 1u);
  EXPECT_TRUE(logged("scheduled actions: ").empty());
}

}  // namespace

namespace {

TEST_F(Commands, TranslateReadsTheLanguageAgainAndRewritesThePopupAndTheTip) {
  // The program's folder with two languages; the user switches to the second one (as the main window does).
  std::ifstream english(platform::paths::to_host(product_resources() + L"Languages\\Language_EN.xml").host);
  std::string text((std::istreambuf_iterator<char>(english)), {});
  write_file(L"C:\\prog\\Languages\\Language_EN.xml", text);
  const auto swap = [&](const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  };
  swap(">English<", ">Deutsch<");
  swap(">Real-time protection is off<", ">Echtzeitschutz ist aus<");
  swap(">Real-time protection found threats<", ">Echtzeitschutz hat Bedrohungen gefunden<");
  swap(">Spyware<", ">Spähsoftware<");
  swap(">Quarantined<", ">In Quarantäne<");
  swap(">The files were moved to quarantine, where they can do no harm.<", ">Die Dateien sind in Quarantäne.<");
  write_file(L"C:\\prog\\Languages\\Language_DE.xml", text);
  tray::main_controller::options o;
  o.run_loop = false;
  o.program_folder = L"C:\\prog\\";
  o.html_folder = resources() + L"html";
  tray_ = std::make_unique<tray::main_controller>(GetModuleHandleW(nullptr), L"", o);
  auto& t = *tray_;
  ASSERT_TRUE(pump_until([&] { return t.engine_state() != 0 && !logged("Real-time protection state:").empty(); }));
  auto title = [&] { return t.popup()->root_element().find_first(".title").text(); };
  EXPECT_EQ(title(), L"Real-time protection found threats");
  EXPECT_EQ(t.icon()->tip(), L"Real-time protection is off");
  // A row and the hints shown before the change of language are shown in the new one after it.
  av::infection threat;
  threat.name = L"Test.Snoop";
  threat.object = L"C:\\Users\\x.exe";
  threat.kind = 2;
  threat.action = 0;
  t.popup()->show_infection(threat);
  t.popup()->update_hints(av::engine_settings{});
  auto cell = [&](const char* cls) { return t.popup()->root_element().find_first(cls).text(); };
  auto hint = [&] { return t.popup()->root_element().find_first("#protection_popup_hint_1").text(); };
  EXPECT_EQ(cell("#threats-table-list .col3"), L"Spyware");
  EXPECT_EQ(hint(), L"The files were moved to quarantine, where they can do no harm.");
  {
    config::product p(config::product_cfg_path());
    config::product::lock scope(p);
    p->m_language = L"DE";
    scope.commit();
  }
  EXPECT_FALSE(t.perform_command(L"/translate"));
  EXPECT_EQ(title(), L"Echtzeitschutz hat Bedrohungen gefunden");
  EXPECT_EQ(t.icon()->tip(), L"Echtzeitschutz ist aus");
  EXPECT_EQ(cell("#threats-table-list .col3"), L"Spähsoftware");
  EXPECT_EQ(cell("#threats-table-list .col4"), L"In Quarantäne");
  EXPECT_EQ(cell("#threats-table-list .col1"), L"Test.Snoop");
  EXPECT_EQ(hint(), L"Die Dateien sind in Quarantäne.");
}

}  // namespace
