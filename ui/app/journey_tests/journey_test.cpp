// The user's journey through the scan, quarantine and white list pages, against the scanning engine, in a
// machine made by setup: the edition's host program runs as its own process, headless Chromium draws the
// machine's screen and every step is a click in the browser, as a person would make it. A screenshot of every
// page visited is saved beside the test results (test-artefacts/journey/<test>_<step>.png).
//
// The engine is the one made for tests (it takes a pause per scanned file, so that a running scan can be seen);
// what it finds and does is the production engine's.
#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/machine.h>
#include <platform/screen/json.h>
#include <platform/testing/browser.h>
#include <platform/testing/child_process.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/screen_session.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/programs/setup/setup.h"

namespace fs = std::filesystem;
using platform::testing::browser;

namespace {

std::string js_string(const std::string& text) { return platform::screen::json::quoted(text); }

constexpr char eicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }  // ASCII names

// An element of the window's document by its id, as the screen draws it.
std::string id(const std::string& value) { return "[data-a-id=\"" + value + "\"]"; }

class journey : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    if (!browser::program()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::gravik::install_for_tests(machine_root());
    documents_ = drive_c() / "Users" / platform::machine::user_name() / "Documents";
    session_.emplace(SCREEN_SERVER_PATH);
  }
  void TearDown() override {
    if (process_.hProcess) stop_host();
    browser_.reset();
    session_.reset();
    platform::gravik::stop_service();
    machine_test::TearDown();
  }

  void put_test_file(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "eicar.com", std::ios::binary) << eicar;
  }

  void start_host(const platform::programs::setup::edition& e) { start_host_with(e, L"DNPRO"); }
  void start_host_with(const platform::programs::setup::edition& e, const std::wstring& arguments) {
    const std::wstring program = platform::programs::setup::program_folder(e) + e.module_name + L".exe";
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process_));
    if (!browser_) {
      const std::string address = session_->address();
      ASSERT_FALSE(address.empty()) << "the main window started no screen server";
      browser_.emplace();
      page_ = browser_->open(address);
    }
    // The main window's document (the tray's popups carry the same title).
    doc_ = "[...document.querySelectorAll('.window')].filter(w => w.querySelector('.title .text')?.textContent === " +
           js_string(narrow(e.product_name)) +
           ").map(w => w.querySelector('.doc')).find(d => d?.querySelector('e-div[data-a-id=\"overview-page\"]'))";
  }
  void stop_host() {
    platform::testing::ask_to_close(process_.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(process_.hProcess, 20000), WAIT_OBJECT_0);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
  }

  // The engine takes this pause after each file it scans.
  void scan_pause(int ms) {
    ASSERT_EQ(platform::gravik::control("scan_pause " + std::to_string(ms)).value_or("no service"), "ok");
  }

  std::string element(const std::string& selector) const {
    return "(" + doc_ + ")?.querySelector(" + js_string(selector) + ")";
  }
  std::string shown(const std::string& selector) const {
    return "(() => { const e = " + element(selector) +
           "; if (!e) return false; const b = e.getBoundingClientRect();"
           " return b.width > 0 && b.height > 0 && e.checkVisibility(); })()";
  }
  std::string text_is(const std::string& selector, const std::string& text) const {
    return "(" + element(selector) + ")?.innerText?.trim() === " + js_string(text);
  }
  std::string text(const std::string& selector) {
    return browser_->evaluate(page_, "(" + element(selector) + ")?.innerText?.trim() ?? '(missing)'").str;
  }
  bool wait(const std::string& condition, std::chrono::seconds bound = std::chrono::seconds(40)) {
    if (browser_->wait_for(page_, condition, nullptr, bound)) return true;
    auto seen = browser_->evaluate(page_, "(" + doc_ + ")?.innerText ?? document.body.innerText");
    screenshot("failed_wait_" + std::to_string(++failed_waits_));
    ADD_FAILURE() << "waited for " << condition << "\nthe screen shows: " << seen.str.substr(0, 3000);
    return false;
  }
  // The centre of what the expression finds, or of its box shifted by (dx, dy) from the top left when given.
  void click_at(const std::string& expression, double dx = -1, double dy = -1, int count = 1) {
    auto v = browser_->evaluate(page_, "(() => { const b = (" + expression +
                                           ").getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; })()");
    ASSERT_EQ(v.items.size(), 4u) << expression;
    const double x = dx < 0 ? v.items[0].num + v.items[2].num / 2 : v.items[0].num + dx;
    const double y = dy < 0 ? v.items[1].num + v.items[3].num / 2 : v.items[1].num + dy;
    if (count == 1) {
      browser_->click(page_, x, y);
      return;
    }
    for (int i = 1; i <= count; ++i) {
      browser_->mouse(page_, "mousePressed", x, y, "left", i);
      browser_->mouse(page_, "mouseReleased", x, y, "left", i);
    }
  }
  void click(const std::string& selector) { click_at(element(selector)); }

  // The node of the custom scan tree with that path.
  std::string tree_node(const std::string& path) const {
    return "[...(" + doc_ +
           ").querySelectorAll('e-options, e-option')].find(e => e.dataset.aPath === " + js_string(path) + ")";
  }
  void expand(const std::string& path) {
    ASSERT_TRUE(wait("!!(" + tree_node(path) + ")")) << path;
    click_at("(" + tree_node(path) + ").querySelector('e-caption')", -1, -1, 2);
    ASSERT_TRUE(wait("(" + tree_node(path) + ").querySelector('e-options, e-option') !== null")) << path;
  }
  // The check mark: the first pixels of the node's caption line.
  void tick(const std::string& path) {
    ASSERT_TRUE(wait("!!(" + tree_node(path) + ")")) << path;
    click_at("(" + tree_node(path) + ").querySelector('e-caption')", 6, 6);
    ASSERT_TRUE(wait("(" + tree_node(path) + ").dataset.aCheck === 'on'")) << path;
  }

  // The table's data rows whose text holds part.
  std::string rows_with(const std::string& table, const std::string& part) const {
    return "[...(" + element(id(table)) +
           ").querySelectorAll('e-option, e-div[data-a-class~=row]')]"
           ".filter(r => !r.matches('[data-a-class~=header]') && r.innerText.includes(" +
           js_string(part) + "))";
  }
  std::string row_count(const std::string& table) const {
    return "[...(" + element(id(table)) +
           ").querySelectorAll('e-option, e-div[data-a-class~=row]')]"
           ".filter(r => !r.matches('[data-a-class~=header]'))"
           ".filter(r => r.checkVisibility()).length";
  }

  void screenshot(const std::string& step) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path file = fs::path(ARTEFACTS_DIR) / (std::string(info->name()).substr(0, 24) + "_" + step + ".png");
    fs::create_directories(file.parent_path());
    browser_->screenshot(page_, file);
    EXPECT_GT(fs::file_size(file), 1000u);
  }

  // The scan page's running view: counters, elapsed time and current object, once the engine has reported.
  void expect_progress(const std::string& name) {
    ASSERT_TRUE(wait(shown(id("scanning-page"))));
    ASSERT_TRUE(wait("Number(" + element(id("scanned-objects")) + "?.innerText) > 0 && (" +
                     element(id("scanning-object")) + ")?.innerText.includes(':')"));
    EXPECT_TRUE(wait("(" + element(id("time-elapsed")) + ")?.innerText !== '00:00:00'"));
    EXPECT_FALSE(browser_->evaluate(page_, shown(id("scan-main-page"))).b) << "one view at a time";
    EXPECT_FALSE(browser_->evaluate(page_, shown(id("summary-scan-report-page"))).b);
    screenshot(name);
  }

  fs::path documents_;
  int failed_waits_ = 0;
  std::optional<platform::testing::screen_session> session_;
  std::optional<browser> browser_;
  std::string page_, doc_;
  PROCESS_INFORMATION process_{};
};

const platform::programs::setup::edition& spyware_edition() { return platform::programs::setup::editions()[0]; }

}  // namespace

TEST_F(journey, quick_scan_from_the_overview_then_restore_delete_and_exclude_from_the_quarantine) {
  for (const char* folder : {"restore-me", "delete-me", "exclude-me"}) put_test_file(documents_ / folder);
  // An upgraded installation: the overview shows its regular page at once.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ulmaric\\DNPRO", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  RegSetValueExW(key, L"Upgrade", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);

  start_host(spyware_edition());
  ASSERT_TRUE(wait(shown(id("overview_regular"))));
  scan_pause(150);
  screenshot("overview");

  // "Update and scan now": the definitions are checked, then the quick scan runs.
  click(id("update-and-scan-now"));
  ASSERT_TRUE(wait(shown(id("update-form"))));
  screenshot("update");
  ASSERT_TRUE(wait("!(" + element(id("update-ok-button")) + ").dataset.s?.split(' ').includes('disabled')"));
  click(id("update-ok-button"));
  expect_progress("quick_scan_running");
  ASSERT_TRUE(wait(rows_with("threats-table", "eicar.com") + ".length >= 1"));
  scan_pause(0);
  ASSERT_TRUE(wait(text_is(id("summary-report-header-description"), "3")));
  EXPECT_TRUE(wait(rows_with("summary-report-table", "eicar.com") + ".length === 3"));
  EXPECT_FALSE(browser_->evaluate(page_, shown(id("scan_not_complete"))).b);
  screenshot("quick_scan_report");

  // The report leads to the quarantine, which holds the three.
  click(id("summary-report-mq"));
  ASSERT_TRUE(wait(shown(id("quarantine-table"))));
  ASSERT_TRUE(wait(row_count("quarantine-table") + " === 3"));
  screenshot("quarantine");

  struct action {
    const char* folder;
    const char* button;
    bool file_back;
  } const actions[] = {{"restore-me", "restore-quarantine-items", true},
                       {"delete-me", "remove-quarantine-items", false},
                       {"exclude-me", "move-to-white-list-quarantine_items", true}};
  int left = 3;
  for (const auto& a : actions) {
    SCOPED_TRACE(a.folder);
    click_at(rows_with("quarantine-table", a.folder) + "[0]");
    ASSERT_TRUE(wait(rows_with("quarantine-table", a.folder) + "[0].dataset.s?.split(' ').includes('checked')"));
    click(id(a.button));
    ASSERT_TRUE(wait(row_count("quarantine-table") + " === " + std::to_string(--left)));
    EXPECT_EQ(fs::exists(documents_ / a.folder / "eicar.com"), a.file_back);
    screenshot(std::string("quarantine_after_") + a.folder);
  }

  // The excluded folder is in the white list; removing it empties the list.
  click(id("li_white_list_section"));
  ASSERT_TRUE(wait(shown(id("white-list-table"))));
  ASSERT_TRUE(wait(rows_with("white-list-table", "exclude-me") + ".length === 1"));
  EXPECT_EQ(
      browser_
          ->evaluate(page_, rows_with("white-list-table", "") + ".filter(r => "
                                                                "r.dataset.s?.split(' ').includes('checked')).length")
          .num,
      0)
      << "nothing is ticked after a reload";
  screenshot("white_list");
  click_at(rows_with("white-list-table", "exclude-me") + "[0]");
  click(id("remove-from-white-list-button"));
  ASSERT_TRUE(wait(row_count("white-list-table") + " === 0"));
  screenshot("white_list_emptied");
}

TEST_F(journey, full_scan_cancelled_after_asking_then_a_custom_scan_of_ticked_folders) {
  // Late in the full scan's order, so that the cancelled scan does not reach them.
  put_test_file(drive_c() / "Work");
  put_test_file(drive_c() / "Xtra");
  start_host(spyware_edition());
  // A fresh installation greets the user with its first scan at hand.
  ASSERT_TRUE(wait(shown(id("overview_first_start"))));
  ASSERT_TRUE(wait(shown(id("overview_start_full_scan"))));
  scan_pause(500);
  screenshot("overview_first_start");

  click(id("overview_start_full_scan"));
  expect_progress("full_scan_running");
  // Cancel asks first; "Cancel" on the question lets the scan go on.
  click(id("cancel-scan"));
  ASSERT_TRUE(wait(shown(id("msg_dyn_lightbox_form"))));
  screenshot("cancel_question");
  click(id("msg_dyn_lightbox_cancel_btn"));
  ASSERT_TRUE(wait("!" + shown(id("msg_dyn_lightbox_form"))));
  const std::string before = text(id("scanned-objects"));
  ASSERT_TRUE(wait("(" + element(id("scanned-objects")) + ")?.innerText !== " + js_string(before)))
      << "the scan goes on";
  click(id("cancel-scan"));
  ASSERT_TRUE(wait(shown(id("msg_dyn_lightbox_form"))));
  click(id("msg_dyn_lightbox_ok_btn"));
  ASSERT_TRUE(wait(shown(id("scan_not_complete"))));
  ASSERT_TRUE(wait(shown(id("found-no-infections-page"))));
  EXPECT_FALSE(browser_->evaluate(page_, shown(id("msg_dyn_lightbox_form"))).b);
  screenshot("full_scan_cancelled");
  click(id("found-no-infections-done"));
  ASSERT_TRUE(wait(shown(id("scan-main-page"))));

  // The custom scan: the tree lists the drives, two folders are ticked, only they are scanned.
  ASSERT_TRUE(wait("(" + element(id("start-custom-scan")) + ").dataset.s?.split(' ').includes('disabled')"))
      << "nothing is ticked yet";
  expand("C:\\");
  tick("C:\\Work");
  tick("C:\\Users");
  ASSERT_TRUE(wait("!(" + element(id("start-custom-scan")) + ").dataset.s?.split(' ').includes('disabled')"));
  screenshot("custom_tree_ticked");
  scan_pause(0);
  click(id("start-custom-scan"));
  ASSERT_TRUE(wait(text_is(id("summary-report-header-description"), "1")));
  EXPECT_FALSE(browser_->evaluate(page_, shown(id("scan_not_complete"))).b) << "this scan completed";
  EXPECT_TRUE(wait(rows_with("summary-report-table", "Work") + ".length === 1"));
  EXPECT_TRUE(fs::exists(drive_c() / "Xtra" / "eicar.com")) << "an unticked folder is not scanned";
  screenshot("custom_scan_report");
}

TEST_F(journey, the_overview_says_what_the_engine_reports_help_explains_and_a_turned_around_name_shows_as_it_is) {
  // A name that turns the text around ("photo<RLO>gpj.com" reads "photomoc.jpg") on a file with a spyware
  // test marker, whose threat name is long.
  const fs::path folder = documents_ / "pictures";
  fs::create_directories(folder);
  std::ofstream(folder / fs::path(u8"photo\u202Egpj.com"), std::ios::binary) << "ULMARIC-SPYWARE-TEST-MARKER";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ulmaric\\DNPRO", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  RegSetValueExW(key, L"Upgrade", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  start_host(spyware_edition());
  ASSERT_TRUE(wait(shown(id("overview_regular"))));

  // The engine made for tests runs without real-time protection: the page says so and what to do.
  ASSERT_TRUE(wait(shown(id("protection_off"))));
  EXPECT_TRUE(wait(shown(id("protection_turn_on"))));
  EXPECT_FALSE(browser_->evaluate(page_, shown(id("protection_on"))).b);
  const std::string overview = text(id("overview_regular"));
  EXPECT_EQ(overview.find("is protected"), std::string::npos) << overview;
  EXPECT_NE(overview.find("Scans completed:"), std::string::npos) << overview;
  EXPECT_NE(overview.find("Threats found by scans:"), std::string::npos) << overview;
  EXPECT_GE(browser_->evaluate(page_, "(" + doc_ + ").getBoundingClientRect().width").num, 1000)
      << "the window opens large enough for its pages";
  screenshot("overview");

  const std::string nav = "[data-a-id=\"navigation_panel\"] [data-a-name=\"help\"]";
  click(nav);
  ASSERT_TRUE(wait(shown(id("help-page"))));
  EXPECT_NE(text(id("help-page")).find("runs a quick scan"), std::string::npos) << "each link says what it leads to";
  screenshot("help");

  click(id("framework_scan"));
  ASSERT_TRUE(wait(shown(id("scan-main-page"))));
  ASSERT_TRUE(wait("!!(" + tree_node("C:\\") + ")"));
  EXPECT_EQ(browser_->evaluate(page_, "getComputedStyle((" + tree_node("C:\\") +
                                          ").querySelector('e-caption'), '::before').width")
                .str,
            "12px")
      << "a check box is drawn where the tree takes the click";
  scan_pause(0);
  click(id("start-quick-scan"));
  ASSERT_TRUE(wait(text_is(id("summary-report-header-description"), "1"), std::chrono::seconds(120)));
  EXPECT_TRUE(wait(rows_with("summary-report-table", "photo[U+202E]gpj.com") + ".length === 1"));
  screenshot("report");

  click(id("summary-report-mq"));
  ASSERT_TRUE(wait(shown(id("quarantine-table"))));
  ASSERT_TRUE(wait(rows_with("quarantine-table", "photo[U+202E]gpj.com") + ".filter(r => r.checkVisibility()).length === 1"));
  const std::string name_cell = rows_with("quarantine-table", "gpj.com") + "[0].querySelector('[data-a-class~=col1]')";
  const std::string name = browser_->evaluate(page_, "(" + name_cell + ").innerText.trim()").str;
  EXPECT_NE(name.find("Spyware"), std::string::npos) << name;
  EXPECT_TRUE(browser_->evaluate(page_, "(() => { const c = " + name_cell + "; return c.clientWidth > 0 && c.scrollWidth <= c.clientWidth; })()").b)
      << "the threat's name is not cut: " << name;
  screenshot("quarantine");

  // The next start: the engine's last state is the scan that ended, but this window ran no scan.
  stop_host();
  start_host(spyware_edition());
  ASSERT_TRUE(wait(shown(id("overview_regular"))));
  click(id("framework_scan"));
  ASSERT_TRUE(wait(shown(id("scan-main-page"))));
  EXPECT_FALSE(browser_->evaluate(page_, shown(id("found-no-infections-page"))).b);
  EXPECT_FALSE(browser_->evaluate(page_, shown(id("summary-scan-report-page"))).b);
  screenshot("scan_after_restart");
}

// "Update now" from the tray's menu, twice: the first opens the window with "/update", the second reaches it while
// that update runs. The window leaves "Starting protection" for the overview and closes from its close box.
TEST_F(journey, update_now_from_the_tray_twice_shows_the_overview_and_the_window_closes_from_its_close_box) {
  // A local update source with newer definitions.
  fs::create_directories(drive_c() / "Updates");
  std::ofstream(drive_c() / "Updates" / "gravik.def", std::ios::binary)
      << "GRAVIK-DEFINITIONS\nversion=2024.07.01.1\ndate=1719792000\n";
  std::ofstream(drive_c() / "ProgramData" / "Lorvensa" / "Gravik" / "gravik.ini", std::ios::app)
      << "UpdateUrl=file:///C:/Updates/\r\n";
  // The tray's "Update now" opens the window with "/update".
  const std::wstring tray_program = platform::programs::setup::program_folder(spyware_edition()) + L"dnproTray.exe";
  std::wstring tray_line = L"\"" + tray_program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION tray{};
  ASSERT_TRUE(CreateProcessW(tray_program.c_str(), tray_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &tray));
  const std::string address = session_->address();
  ASSERT_FALSE(address.empty());
  browser_.emplace();
  page_ = browser_->open(address);
  doc_ = "[...document.querySelectorAll('.window .doc')].find(d => d.querySelector('[data-a-id=navigation_panel]'))";
  struct ender {
    PROCESS_INFORMATION& p;
    ~ender() {
      TerminateProcess(p.hProcess, 9);
      WaitForSingleObject(p.hProcess, 10000);
    }
  } end_tray{tray};
  ASSERT_TRUE(wait("document.querySelector('.tray-icon') !== null"));
  auto v = browser_->evaluate(page_,
                              "(() => { const b = document.querySelector('.tray-icon').getBoundingClientRect();"
                              " return [b.x + b.width / 2, b.y + b.height / 2]; })()");
  ASSERT_EQ(v.items.size(), 2u);
  browser_->click(page_, v.items[0].num, v.items[1].num, "right");
  const std::string item = "[...document.querySelectorAll('.menu .item')].find(i => i.textContent === 'Update now')";
  ASSERT_TRUE(wait(item + " !== undefined"));
  click_at(item);
  // Again while the first runs: the running window takes the second "/update".
  browser_->click(page_, v.items[0].num, v.items[1].num, "right");
  ASSERT_TRUE(wait(item + " !== undefined"));
  click_at(item);
  ASSERT_TRUE(wait(shown(id("overview-page"))));
  screenshot("overview");
  // The close box of the window's title bar.
  browser_->evaluate(page_, "(" + doc_ + ").closest('.window').querySelector('.title .close').click()");
  EXPECT_TRUE(wait("!(" + doc_ + ")"));
  screenshot("closed");
}

// The scanning service refuses every settings change: after a few tries the window says the change was not
// saved, and the page shows the setting in use again.
TEST_F(journey, a_settings_change_the_service_refuses_is_not_kept_and_the_window_says_so) {
  start_host(spyware_edition());
  ASSERT_TRUE(wait(shown(id("overview-page"))));
  click("e-ul[data-a-id=\"navigation_panel\"] e-li[data-a-name=\"settings\"]");
  const std::string box = "e-input" + id("try_to_desinfect");
  ASSERT_TRUE(wait(shown(box)));
  const std::string ticked = "!!(" + element(box) + ")?.dataset.s?.split(' ').includes('checked')";
  const bool in_use = browser_->evaluate(page_, ticked).b;

  ASSERT_EQ(platform::gravik::control("result GRV_set_engine_settings 3").value_or("no service"), "ok");
  click(box);
  const std::string message_box = "e-div" + id("msg_dyn_lightbox_form");
  ASSERT_TRUE(wait(shown(message_box)));
  EXPECT_EQ(text("e-h2" + id("msg_dyn_lightbox_title")), "Your change was not saved");
  EXPECT_EQ(text("e-p" + id("msg_dyn_lightbox_text")),
            "The scanning service refused it. The settings in use are shown.");
  EXPECT_TRUE(wait((in_use ? "" : "!") + ticked)) << "the box shows the setting in use again";
  screenshot("refused");

  click("e-button" + id("msg_dyn_lightbox_ok_btn"));
  EXPECT_TRUE(wait("!" + shown(message_box)));
}
