// Each edition's main window as a person sees it: the host installed by setup runs as its own process on a
// machine with a screen, headless Chromium draws the screen, and every page the navigation offers is reached by
// a click in the browser. A screenshot of each page is saved beside the test results
// (test-artefacts/main-window/<edition>_<page>.png) for a person to look at.
#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/launch_journal.h>
#include <platform/paths.h>
#include <platform/testing/browser.h>
#include <platform/testing/screen_session.h>
#include <platform/testing/test_machine.h>
#include <processthreadsapi.h>
#include <signal.h>
#include <synchapi.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <sstream>

#include "../setup/setup.h"

namespace fs = std::filesystem;
using platform::testing::browser;

namespace {

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);  // the editions' names are ASCII
  return out;
}

class host_on_screen : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    if (!browser::program()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    session_.emplace(SCREEN_SERVER_PATH);
  }
  void TearDown() override {
    if (process_.hProcess) stop_host();
    browser_.reset();
    session_.reset();
    platform::gravik::stop_service();
    machine_test::TearDown();
  }

  void start_host(const platform::programs::setup::edition& e) {
    const std::wstring program = platform::programs::setup::program_folder(e) + e.module_name + L".exe";
    std::wstring line = L"\"" + program + L"\" DNPRO";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process_));
  }
  // Closed as a task manager closes a program: the window is asked to close.
  void stop_host() {
    ::kill(static_cast<pid_t>(process_.dwProcessId), SIGTERM);
    DWORD code = 99;
    EXPECT_EQ(WaitForSingleObject(process_.hProcess, 20000), WAIT_OBJECT_0);
    GetExitCodeProcess(process_.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
  }

  // The browser on the screen, once the first window has started the server.
  void open_screen() {
    if (browser_) return;
    const std::string address = session_->address();
    ASSERT_FALSE(address.empty()) << "the main window started no screen server";
    browser_.emplace();
    page_ = browser_->open(address);
  }

  // An expression for the engine document of the main window titled `title`, or null (the tray's popups carry the
  // same title).
  static std::string doc_of(const std::string& title) {
    return "[...document.querySelectorAll('.window')].filter(w => w.querySelector('.title .text')?.textContent === " +
           platform::screen::json::quoted(title) +
           ").map(w => w.querySelector('.doc')).find(d => d?.querySelector('e-div[data-a-id=\"overview-page\"]'))";
  }
  // An expression: whether the element of the document matching selector is shown with a size.
  std::string shown(const std::string& selector) const {
    return "(() => { const e = " + doc_ + "?.querySelector(" + platform::screen::json::quoted(selector) +
           "); if (!e) return false; const b = e.getBoundingClientRect();"
           " return b.width > 0 && b.height > 0 && e.checkVisibility(); })()";
  }

  bool wait(const std::string& condition) {
    if (browser_->wait_for(page_, condition, nullptr)) return true;
    auto text = browser_->evaluate(page_, "(" + doc_ + ")?.innerText ?? document.body.innerText");
    ADD_FAILURE() << "waited for " << condition << "\nthe screen shows: " << text.str.substr(0, 2000);
    return false;
  }

  void click(const std::string& selector) {
    auto v = browser_->evaluate(
        page_, "(() => { const b = " + doc_ + ".querySelector(" + platform::screen::json::quoted(selector) +
                   ").getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
    ASSERT_EQ(v.items.size(), 2u) << selector;
    browser_->click(page_, v.items[0].num, v.items[1].num);
  }

  void screenshot(const std::string& name) {
    const fs::path file = fs::path(ARTEFACTS_DIR) / (name + ".png");
    browser_->screenshot(page_, file);
    EXPECT_GT(fs::file_size(file), 1000u);
  }

  // The page (or tab) a click on the navigation shows, and what proves it is the one shown.
  struct stop {
    const char* name;   // the screenshot's name
    const char* click;  // what is clicked
    const char* shows;  // an element only that page shows
  };

  std::optional<platform::testing::screen_session> session_;
  std::optional<browser> browser_;
  std::string page_, doc_;
  PROCESS_INFORMATION process_{};
};

}  // namespace

TEST_F(host_on_screen, every_page_of_each_editions_main_window_is_drawn_and_reached_by_a_click_in_the_browser) {
  const std::string nav = "e-ul[data-a-id=\"navigation_panel\"] ";
  const stop stops[] = {
      {"scan", "e-li[data-a-name=\"scan\"]", "e-div[data-a-id=\"scan-main-page\"]"},
      {"quarantine", "e-li[data-a-name=\"quarantine\"]", "e-div[data-a-id=\"quarantine-table\"]"},
      {"white_list", "e-li[data-a-id=\"li_white_list_section\"]", "e-div[data-a-id=\"white-list-table\"]"},
      {"settings", "e-li[data-a-name=\"settings\"]", "e-div[data-a-id=\"security_settings\"]"},
      {"help", "e-li[data-a-name=\"help\"]", "e-div[data-a-id=\"help_tabs\"]"},
      {"about", "e-li[data-a-name=\"about\"]", "e-div[data-a-id=\"about-page\"]"},
      {"overview_again", "e-li[data-a-name=\"overview\"]", "e-div[data-a-id=\"overview-page\"]"},
  };
  for (const auto& e : platform::programs::setup::editions()) {
    const std::string edition = narrow(e.module_name);
    SCOPED_TRACE(edition);
    start_host(e);
    open_screen();
    doc_ = doc_of(narrow(e.product_name));
    ASSERT_TRUE(wait(shown("e-div[data-a-id=\"overview-page\"]")));
    // A fresh machine is the product's first start: the overview greets instead of showing its status banner.
    ASSERT_TRUE(wait(shown("e-div[data-a-id=\"overview_first_start\"]")));
    screenshot(edition + "_overview");
    for (const auto& s : stops) {
      SCOPED_TRACE(s.name);
      // The white list is a tab of the quarantine page, not an entry of the navigation.
      click(std::string(s.name) == "white_list" ? s.click : nav + s.click);
      ASSERT_TRUE(wait(shown(s.shows)));
      if (std::string(s.name) != "white_list") {
        EXPECT_TRUE(wait("(" + doc_ + ").querySelector(" + platform::screen::json::quoted(nav + s.click) +
                         ").dataset.s?.split(' ').includes('current')"))
            << "the navigation marks the page shown";
      }
      screenshot(edition + "_" + s.name);
    }
    EXPECT_FALSE(browser_->evaluate(page_, "(" + doc_ + ").innerText").str.empty());
    stop_host();
    ASSERT_TRUE(wait("!(" + doc_ + ")")) << "the closed window leaves the screen";
  }
}

TEST_F(host_on_screen, the_suites_programs_bar_is_shown_in_one_calm_line_and_its_links_open_the_website_logged_in) {
  // The launcher starts; the address it opens is only recorded.
  platform::launch::set_mode(platform::launch::mode::record_urls);
  platform::launch::clear_journal();
  const auto& e = platform::programs::setup::editions()[0];
  start_host(e);
  open_screen();
  doc_ = doc_of(narrow(e.product_name));
  const std::string bar = "e-div[data-a-id=\"top_program_list\"]";
  const std::string link = "[data-a-pcode=\"KSPRO\"]";
  // The bar's page comes from the suite's folder, with its own style.
  ASSERT_TRUE(wait(shown(bar + " " + link)));
  ASSERT_TRUE(wait(shown("[data-a-goto=\"account\"]")));
  // One line, inside the window: nothing of the bar is cut off or wraps.
  auto fits = browser_->evaluate(
      page_, "(() => { const d = " + doc_ + "; const b = d.querySelector(" + platform::screen::json::quoted(bar) +
                 ").getBoundingClientRect(); const r = d.getBoundingClientRect(); const items = [...d.querySelectorAll("
                 "'[data-a-pcode]')].map(x => x.getBoundingClientRect());"
                 " return [items.length, b.height, r.right - Math.max(...items.map(x => x.right)),"
                 " Math.max(...items.map(x => x.top)) - Math.min(...items.map(x => x.top))]; })()");
  ASSERT_EQ(fits.items.size(), 4u);
  EXPECT_EQ(fits.items[0].num, 3);
  EXPECT_LE(fits.items[1].num, 36) << "the bar is one quiet line";
  EXPECT_GE(fits.items[2].num, 0) << "the last link stands inside the window";
  EXPECT_LE(fits.items[3].num, 2) << "the links stand in one line";
  screenshot("programs_bar");

  click(link);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::wstring opened;
  while (opened.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : platform::launch::read_journal())
      if (r.kind == "url") opened = r.program;
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(opened.find(L"https://community.corvanel.example/login.aspx?Login_Product=DNPRO&Login_Lang=EN"), 0u)
      << std::string(opened.begin(), opened.end());
  EXPECT_NE(opened.find(L"&Goto_Page=helvanto"), std::wstring::npos);
  bool launcher = false;
  for (const auto& r : platform::launch::read_journal())
    if (r.kind == "process" && r.program == platform::programs::setup::suite_launcher_path)
      launcher = r.arguments.size() == 3 && r.arguments[0] == L"/suite" && r.arguments[1] == L"/pcode=KSPRO";
  EXPECT_TRUE(launcher) << "started through the suite launcher";
}
