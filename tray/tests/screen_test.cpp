// The tray program as a person uses it, on the machine's screen drawn by headless Chromium: its icon's menu
// switches protection on (a balloon says so), a threat written to the Desktop is listed by the active-protection
// popup, and "remove" chosen from the row's menu in that popup takes it out of quarantine for good; a drive
// attached to the machine is offered in a balloon whose click scans it. Every window visited is saved as a
// screenshot (test-artefacts/tray/).
#include <gmock/gmock.h>
#include <platform/testing/browser.h>
#include <platform/testing/screen_session.h>

#include "core/config/configs.h"
#include "tray_process.h"

namespace {

std::string quoted(const std::string& text) { return platform::screen::json::quoted(text); }
using platform::testing::browser;

class TrayWindowsOnScreen : public tray_test::TrayProcess {
 protected:
  void SetUp() override {
    if (!browser::program()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    TrayProcess::SetUp();
    session_.emplace(SCREEN_SERVER_PATH);
  }
  void TearDown() override {
    browser_.reset();
    TrayProcess::TearDown();  // the tray goes before the screen it draws on
    session_.reset();
  }

  void open_screen() {
    const std::string address = session_->address();
    ASSERT_FALSE(address.empty()) << "the tray started no screen server";
    browser_.emplace();
    page_ = browser_->open(address);
  }
  bool wait(const std::string& condition) {
    if (browser_->wait_for(page_, condition, nullptr, std::chrono::seconds(60))) return true;
    ADD_FAILURE() << "waited for " << condition
                  << "\nthe screen shows: " << browser_->evaluate(page_, "document.body.innerText").str.substr(0, 2000)
                  << "\n"
                  << tray_log();
    return false;
  }
  std::pair<double, double> centre(const std::string& element) {
    auto v = browser_->evaluate(page_, "(() => { const b = (" + element +
                                           ").getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; "
                                           "})()");
    EXPECT_EQ(v.items.size(), 2u) << element;
    return v.items.size() == 2 ? std::pair{v.items[0].num, v.items[1].num} : std::pair{0.0, 0.0};
  }
  void click(const std::string& element, const std::string& button = "left") {
    auto [x, y] = centre(element);
    browser_->click(page_, x, y, button);
  }
  void screenshot(const std::string& name) {
    const auto file = std::filesystem::path(ARTEFACTS_DIR) / (name + ".png");
    browser_->screenshot(page_, file);
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
  }

  // Expressions for what the screen shows.
  static std::string menu_item(const std::string& text) {
    return "[...document.querySelectorAll('.menu .item')].find(i => i.textContent === " + quoted(text) + ")";
  }
  static std::string balloon_saying(const std::string& text) {
    return "[...document.querySelectorAll('.balloon .btext')].find(b => b.textContent.includes(" + quoted(text) + "))";
  }
  static std::string in_popup(const std::string& selector) {
    return "[...document.querySelectorAll('.window .doc')].map(d => d.querySelector(" + quoted(selector) +
           ")).find(e => e)";
  }
  static std::string shown(const std::string& element) {
    return "(() => { const e = " + element +
           "; if (!e) return false; const b = e.getBoundingClientRect(); return b.width > 0 && b.height > 0; })()";
  }

  std::optional<platform::testing::screen_session> session_;
  std::optional<browser> browser_;
  std::string page_;
};

TEST_F(TrayWindowsOnScreen, MenuBalloonAndTheProtectionPopupsRemoveThroughTheScreen) {
  const auto tray = start();
  ASSERT_TRUE(eventually([&] {
    auto i = icon_of(tray.dwProcessId);
    return i && i->tip == L"Real-time protection is off";
  })) << tray_log();
  open_screen();
  ASSERT_TRUE(wait(shown("document.querySelector('.tray-icon')")));

  // The icon's menu, and protection switched on from it.
  click("document.querySelector('.tray-icon')", "right");
  ASSERT_TRUE(wait(shown(menu_item("Turn real-time protection on"))));
  screenshot("tray_menu");
  click(menu_item("Turn real-time protection on"));
  ASSERT_TRUE(wait(shown(balloon_saying("Real-time protection is on"))));
  screenshot("tray_balloon_protection_on");

  // A threat written to the Desktop: the popup lists it.
  const std::wstring threat = desktop() + L"tracker.exe";
  write_file(threat, "ULMARIC-SPYWARE-TEST-MARKER");
  const std::string row = in_popup("e-option[data-a-class~=\"contextmenu_stdlist\"]");
  ASSERT_TRUE(wait(shown(row)));
  EXPECT_FALSE(exists(threat));
  ASSERT_TRUE(eventually([&] { return tray_log().find("Added 1 quarantine items") != std::string::npos; }));
  screenshot("tray_protection_popup");

  // The row's menu opened with the right button, as list views do it: the row is selected and "remove" acts on it.
  click(row, "right");
  ASSERT_TRUE(wait("(" + row + ")?.matches('[data-s~=checked]')"));
  const std::string remove = in_popup("e-li[data-a-name=\"quarantine_table_remove\"]");
  ASSERT_TRUE(wait(shown(remove)));
  screenshot("tray_protection_popup_menu");
  click(remove);
  ASSERT_TRUE(wait("!(" + row + ")"));
  ASSERT_TRUE(eventually([&] { return tray_log().find("New q size 0") != std::string::npos; })) << tray_log();
  EXPECT_THAT(tray_log(), ::testing::HasSubstr("Removing 1 items"));
  EXPECT_FALSE(exists(threat));
  screenshot("tray_protection_popup_after_remove");

  // The OK button closes the popup.
  const std::string ok = in_popup("e-button[data-a-id=\"ok-button\"]");
  ASSERT_TRUE(wait(shown(ok)));
  click(ok);
  ASSERT_TRUE(wait("!" + shown(ok)));
  ASSERT_TRUE(eventually([&] { return tray_log().find("BTN: ok-button") != std::string::npos; }));
}

TEST_F(TrayWindowsOnScreen, ADriveAttachedIsOfferedAndTheBalloonsClickScansIt) {
  const auto tray = start();
  ASSERT_TRUE(eventually([&] { return icon_of(tray.dwProcessId).has_value(); }));
  ASSERT_TRUE(eventually([&] { return tray_log().find("Real-time protection state:") != std::string::npos; }));
  open_screen();
  ASSERT_TRUE(wait(shown("document.querySelector('.tray-icon')")));
  write_file(L"C:\\stick\\holiday\\tracker.exe", "ULMARIC-SPYWARE-TEST-MARKER");
  std::ostringstream out, err;
  ASSERT_EQ(platform::programs::setup::run(
                {"--attach-drive", "G:", platform::paths::to_host(L"C:\\stick").host.string()}, out, err),
            0)
      << err.str();
  const std::string offer = balloon_saying("Click here to scan the new drive");
  ASSERT_TRUE(wait(shown(offer)));
  screenshot("tray_balloon_new_drive");
  click(offer);
  ASSERT_TRUE(wait(shown(balloon_saying("1 threats were found"))));
  screenshot("tray_balloon_drive_scanned");
  EXPECT_THAT(tray_log(), ::testing::HasSubstr("Tray clicked: scanning G:\\"));
}

}  // namespace
