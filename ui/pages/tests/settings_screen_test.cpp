// The settings page, its questions and the tip of the day as a person sees them: the host installed by setup
// runs as its own process on a machine with a screen, headless Chromium draws the screen, and every step is a
// click in the browser. A screenshot of each window visited is saved beside the test results
// (test-artefacts/settings-page/<step>.png) for a person to look at.
#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/paths.h>
#include <platform/testing/browser.h>
#include <platform/testing/child_process.h>
#include <platform/testing/screen_session.h>
#include <platform/testing/test_machine.h>
#include <processthreadsapi.h>
#include <shlobj.h>
#include <synchapi.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/config/configs.h"
#include "platform/programs/setup/setup.h"

namespace fs = std::filesystem;
using platform::testing::browser;

namespace {

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);  // the editions' names are ASCII
  return out;
}

class settings_on_screen : public platform::testing::machine_test {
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

  void write(const std::wstring& windows, const std::string& bytes) {
    const auto host = platform::paths::to_host(windows).host;
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }

  void start_host(const platform::programs::setup::edition& e) {
    const std::wstring program = platform::programs::setup::program_folder(e) + e.module_name + L".exe";
    std::wstring line = L"\"" + program + L"\" DNPRO";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process_));
  }
  // The window closes as a task manager closes it; the tray program it started (to translate itself) is told
  // to quit, as an uninstaller would.
  void stop_host() {
    platform::testing::ask_to_close(process_.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(process_.hProcess, 20000), WAIT_OBJECT_0);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
    const auto& e = platform::programs::setup::editions()[0];
    const std::wstring tray = platform::programs::setup::program_folder(e) + L"dnproTray.exe";
    std::wstring line = L"\"" + tray + L"\" /quit";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION quit{};
    if (CreateProcessW(tray.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &quit)) {
      WaitForSingleObject(quit.hProcess, 20000);
      CloseHandle(quit.hThread);
      CloseHandle(quit.hProcess);
    }
  }
  void open_screen(const std::string& title) {
    const std::string address = session_->address();
    ASSERT_FALSE(address.empty()) << "the main window started no screen server";
    browser_.emplace();
    page_ = browser_->open(address);
    // The main window's document (the tray's popups carry the same title).
    doc_ = "[...document.querySelectorAll('.window')].filter(w => w.querySelector('.title .text')?.textContent === " +
           platform::screen::json::quoted(title) +
           ").map(w => w.querySelector('.doc')).find(d => d?.querySelector('e-div[data-a-id=\"overview-page\"]'))";
  }
  std::string element(const std::string& selector) const {
    return "(" + doc_ + ")?.querySelector(" + platform::screen::json::quoted(selector) + ")";
  }
  std::string shown(const std::string& selector) const {
    return "(() => { const e = " + element(selector) +
           "; if (!e) return false; const b = e.getBoundingClientRect();"
           " return b.width > 0 && b.height > 0 && e.checkVisibility(); })()";
  }
  std::string text(const std::string& selector) {
    return browser_->evaluate(page_, "(" + element(selector) + ")?.innerText ?? ''").str;
  }
  bool wait(const std::string& condition) {
    if (browser_->wait_for(page_, condition, nullptr)) return true;
    auto t = browser_->evaluate(page_, "(" + doc_ + ")?.innerText ?? document.body.innerText");
    ADD_FAILURE() << "waited for " << condition << "\nthe screen shows: " << t.str.substr(0, 2000);
    return false;
  }
  // Scrolls the element into the browser's view and clicks its centre.
  void click(const std::string& selector, const std::string& button = "left") {
    auto v = browser_->evaluate(page_, "(() => { const e = " + element(selector) +
                                           "; e.scrollIntoView({block: 'center'});"
                                           " const b = e.getBoundingClientRect(); return [b.x + b.width / 2, "
                                           "b.y + b.height / 2]; })()");
    ASSERT_EQ(v.items.size(), 2u) << selector;
    browser_->click(page_, v.items[0].num, v.items[1].num, button);
  }
  void type(const std::string& text) { browser_->insert_text(page_, text); }
  void screenshot(const std::string& name) {
    const fs::path file = fs::path(ARTEFACTS_DIR) / (name + ".png");
    browser_->screenshot(page_, file);
    EXPECT_GT(fs::file_size(file), 1000u);
  }

  std::optional<platform::testing::screen_session> session_;
  std::optional<browser> browser_;
  std::string page_, doc_;
  PROCESS_INFORMATION process_{};
};

}  // namespace

TEST_F(settings_on_screen, the_settings_page_and_the_tip_are_drawn_and_answer_clicks) {
  const auto& e = platform::programs::setup::editions()[0];
  // Not the first start (the overview shows its regular page with the tip), and service logs to list.
  {
    WCHAR roaming[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, roaming), S_OK);
    config::product product(std::wstring(roaming) + L"\\Corvanel\\" + e.product_name + L"\\product.cfg");
    config::product::lock scope(product);
    product.record().m_start_counter = 1;
    scope.commit();
  }
  write(L"C:\\ProgramData\\Corvanel\\Logs\\update.log", "update log");
  write(L"C:\\ProgramData\\Corvanel\\Logs\\scan-2026-12-01.log", "old scan log");
  start_host(e);
  open_screen(narrow(e.product_name));
  ASSERT_TRUE(wait(shown("e-div[data-a-id=\"overview-page\"]")));
  screenshot("overview");
  // The tip of the day from the edition's tip file, with its link.
  const std::string tip = "e-p[data-a-key=\"quick_tip_text\"]";
  ASSERT_TRUE(wait("(" + element(tip) + ")?.innerText.length > 10"));
  browser_->evaluate(page_, "(" + element(tip) + ").scrollIntoView({block: 'center'})");
  screenshot("overview_tip");

  click("e-ul[data-a-id=\"navigation_panel\"] e-li[data-a-name=\"settings\"]");
  ASSERT_TRUE(wait(shown("e-div[data-a-id=\"security_settings\"]")));
  ASSERT_TRUE(wait(shown("e-option[data-a-unique_name=\"update.log\"]")));
  screenshot("settings");
  // "Check for updates" stands clear of the Protection card; "Cancel update" only while an update runs.
  EXPECT_TRUE(browser_
                  ->evaluate(page_, "(() => { const b = (" + element("e-button[data-a-name=\"settings_updating\"]") +
                                        ").getBoundingClientRect(); const c = (" +
                                        element("e-div[data-a-id=\"security_settings\"]") +
                                        ").getBoundingClientRect(); return b.bottom <= c.top; })()")
                  .b);
  EXPECT_FALSE(browser_->evaluate(page_, shown("e-a[data-a-id=\"settings_cancel_update\"]")).b);
  // Each box says what it does: the pop-up option is no switch of quarantining.
  const std::string quarantine_label = "e-input[data-a-id=\"auto_quarantine\"] + e-span";
  EXPECT_EQ(text(quarantine_label), "No pop-up when real-time protection finds a threat");
  browser_->evaluate(page_, "(" + element(quarantine_label) + ").scrollIntoView({block: 'center'})");
  screenshot("settings_options");

  // The schedule and the proxy, filled in by clicks and typing.
  click("e-input[data-a-id=\"use_proxy\"]");
  click("e-input[data-a-id=\"proxy_host\"]");
  type("proxy.example");
  click("e-input[data-a-id=\"proxy_port\"]");
  type("8080");
  // A fifth digit past 65535 is refused: the box keeps its text, is marked and says what it takes.
  type("9");
  ASSERT_TRUE(wait(shown("e-span[data-a-class=\"input-hint\"]")));
  EXPECT_EQ(text("e-span[data-a-class=\"input-hint\"]"), "Allowed: 1 to 65535");
  screenshot("settings_refused_keystroke");
  click("e-input[data-a-id=\"proxy_pass\"]");
  type("s3cret-pw");
  screenshot("settings_proxy");
  EXPECT_EQ(text("e-div[data-a-id=\"settings-page\"]").find("s3cret"), std::string::npos)
      << "the password box shows no password";

  // The extensions' list, shown once the page scans listed extensions only.
  click("e-input[data-a-id=\"settings_dont_use_exts\"]");
  ASSERT_TRUE(wait("!(" + element("e-div[data-a-id=\"files-extensions-buttons\"]") +
                   ").dataset.s?.split(' ').includes('disabled')"));
  click("e-div[data-a-id=\"extensions-select-controls\"] e-button[data-a-class=\"add\"]");
  ASSERT_TRUE(wait(shown("e-tr[data-a-editing] e-input")));
  click("e-tr[data-a-editing] e-input");
  type(".Xyz");
  click("e-button[data-a-class=\"confirm\"]");
  ASSERT_TRUE(wait("(" + element("e-table[data-a-id=\"files-extensions-table\"]") + ").textContent.includes('XYZ')"));
  ASSERT_TRUE(wait(shown("e-button[data-a-class=\"remove\"]")));
  screenshot("settings_extensions");

  // A service log chosen: the delete button is offered for it, not for the service's own logs.
  click("e-option[data-a-unique_name=\"update.log\"]");
  ASSERT_TRUE(wait("!(" + element("e-button[data-a-id=\"delete_selected_log_btn\"]") +
                   ").dataset.s?.split(' ').includes('disabled')"));
  click("e-option[data-a-unique_name=\"ScanService.log\"]");
  ASSERT_TRUE(wait("(" + element("e-button[data-a-id=\"delete_selected_log_btn\"]") +
                   ").dataset.s?.split(' ').includes('disabled')"));
  screenshot("settings_logs");

  // The log collection: the archive lands on the desktop and the page reports it.
  click("e-button[data-a-name=\"collect_log_files\"]");
  ASSERT_TRUE(wait(shown("e-div[data-a-id=\"msg_dyn_lightbox_form\"]")));
  screenshot("settings_collect_logs");
  WCHAR desktop[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, SHGFP_TYPE_CURRENT, desktop), S_OK);
  EXPECT_TRUE(fs::exists(platform::paths::to_host(std::wstring(desktop) + L"\\CorvanelLogs.zip").host));
}
