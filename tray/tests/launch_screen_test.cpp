// What the tray starts, as a person sees it on the machine's screen (headless Chromium draws it): the installed
// tray process announces a newer installer package by balloon and opens it from the balloon and from its menu
// with the Windows Installer;
// an HTML notification from Notification.dll appears at the lower right and goes when clicked; the suite's common
// tray shows its update check. A screenshot of each is saved beside the test results
// (test-artefacts/tray/<name>.png).
#include <gmock/gmock.h>
#include <platform/launch_journal.h>
#include <platform/screen_link.h>
#include <platform/testing/browser.h>
#include <platform/testing/screen_session.h>

#include <thread>

#include "announced_installer.h"
#include "core/config/configs.h"
#include "tray_test.h"

namespace {

using platform::testing::browser;
using namespace std::chrono_literals;
namespace launch = platform::launch;
namespace setup = platform::programs::setup;

class TrayOnScreen : public tray_test::fixture {
 protected:
  void SetUp() override {
    if (!browser::program()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    fixture::SetUp();
    // Documents and addresses are recorded, never handed to the host's opener; programs start.
    launch::set_mode(launch::mode::record_urls);
    launch::clear_journal();
    session_.emplace(SCREEN_SERVER_PATH);
  }
  void TearDown() override {
    for (auto& p : processes_) {
      if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p.hProcess, 9);
      WaitForSingleObject(p.hProcess, 10000);
      CloseHandle(p.hProcess);
      CloseHandle(p.hThread);
    }
    browser_.reset();
    session_.reset();
    if (!IsSkipped()) fixture::TearDown();
  }

  PROCESS_INFORMATION start(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    processes_.push_back(pi);
    return pi;
  }
  static DWORD exit_code(const PROCESS_INFORMATION& p) {
    if (WaitForSingleObject(p.hProcess, 30000) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeProcess(p.hProcess, &code);
    return code;
  }

  // Balloons are drawn as they come: the page is open before the program that shows them starts.
  void open_screen_first() {
    ASSERT_TRUE(platform::screen_link::connect());
    open_screen();
  }
  void open_screen() {
    const std::string address = session_->address();
    ASSERT_FALSE(address.empty()) << "no program started the screen server";
    browser_.emplace();
    page_ = browser_->open(address);
  }
  bool wait(const std::string& condition) {
    if (browser_->wait_for(page_, condition, nullptr)) return true;
    ADD_FAILURE() << "waited for " << condition
                  << "\nthe screen shows: " << browser_->evaluate(page_, "document.body.innerText").str.substr(0, 2000);
    return false;
  }
  std::pair<double, double> centre(const std::string& selector) {
    auto v = browser_->evaluate(
        page_, "(() => { const b = document.querySelector(" + platform::screen::json::quoted(selector) +
                   ").getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
    EXPECT_EQ(v.items.size(), 2u) << selector;
    return v.items.size() == 2 ? std::pair{v.items[0].num, v.items[1].num} : std::pair{0.0, 0.0};
  }
  void screenshot(const std::string& name) {
    const auto file = std::filesystem::path(ARTEFACTS_DIR) / (name + ".png");
    browser_->screenshot(page_, file);
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
  }
  static std::vector<launch::record> started(const std::wstring& part) {
    std::vector<launch::record> out;
    for (const auto& r : launch::read_journal())
      if (r.program.find(part) != std::wstring::npos) out.push_back(r);
    return out;
  }
  // Another process writes the journal: there is nothing to wait on but the record itself.
  static bool eventually(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  static std::string balloon_with(const std::string& text) {
    return "[...document.querySelectorAll('.balloon .btext')].some(e => e.textContent.includes(" +
           platform::screen::json::quoted(text) + "))";
  }

  std::optional<platform::testing::screen_session> session_;
  std::optional<browser> browser_;
  std::string page_;
  std::vector<PROCESS_INFORMATION> processes_;
};

TEST_F(TrayOnScreen, TheTrayOffersANewerInstallerByBalloonAndMenuAndOpensIt) {
  const std::wstring package = config::common_data_folder() + L"Helvanto-3.8.212.msi";
  ASSERT_NO_FATAL_FAILURE(tray_test::announce_installer(package, L"Helvanto-3.8.212.msi"));
  open_screen_first();
  start(setup::program_folder(setup::editions()[0]) + L"dnproTray.exe", L"");
  ASSERT_TRUE(wait(balloon_with("A new version of")));
  screenshot("installer_balloon");

  // The balloon opens the package: the Windows Installer shows which product it holds.
  const std::string installer_box =
      "[...document.querySelectorAll('.msgbox .mbody')].some(e => e.textContent.includes('3.8.212.0 is ready to "
      "install'))";
  auto [bx, by] = centre(".balloon .btext");
  browser_->click(page_, bx, by);
  ASSERT_TRUE(wait(installer_box));
  screenshot("installer_started");
  // It is handed the checked copy in the user's own folder, not the package in the shared one.
  ASSERT_EQ(started(L"msiexec.exe").size(), 1u);
  EXPECT_EQ(started(L"msiexec.exe")[0].program, L"C:\\Windows\\System32\\msiexec.exe");
  EXPECT_THAT(started(L"msiexec.exe")[0].arguments,
              ::testing::ElementsAre(L"/i", ::testing::HasSubstr(L"\\Corvanel Installer\\1\\Helvanto-3.8.212.msi")));
  auto [ox, oy] = centre(".msgbox button");
  browser_->click(page_, ox, oy);
  ASSERT_TRUE(wait("document.querySelector('.msgbox') === null"));

  // So does the menu's entry, which offers the package in place of opening the product.
  auto [ix, iy] = centre(".tray-icon");
  browser_->click(page_, ix, iy, "right");
  ASSERT_TRUE(
      wait("[...document.querySelectorAll('.menu .item')].some(e => e.textContent === 'Install the new "
           "version')"));
  screenshot("installer_menu");
  auto v = browser_->evaluate(page_,
                              "(() => { const e = [...document.querySelectorAll('.menu .item')].find(e => "
                              "e.textContent === 'Install the new version'); const b = e.getBoundingClientRect(); "
                              "return [b.x + b.width / 2, b.y + b.height / 2]; })()");
  ASSERT_EQ(v.items.size(), 2u);
  browser_->click(page_, v.items[0].num, v.items[1].num);
  ASSERT_TRUE(wait(installer_box));
  EXPECT_EQ(started(L"msiexec.exe").size(), 2u);
  auto [px, py] = centre(".msgbox button");
  browser_->click(page_, px, py);
  ASSERT_TRUE(wait("document.querySelector('.msgbox') === null"));
  // Each installation asked for its rights, and got them.
  ASSERT_TRUE(eventually([] { return platform::shell::elevations().size() == 2; }));
  EXPECT_EQ(platform::shell::elevations()[0].program, L"C:\\Windows\\System32\\msiexec.exe");
  // Announced once: the refreshes since showed no second balloon.
  size_t announced = 0;
  for (const auto& b : platform::shell::balloons())
    if (b.text.find(L"A new version of") != std::wstring::npos) ++announced;
  EXPECT_EQ(announced, 1u);
}

TEST_F(TrayOnScreen, AnHtmlNotificationAppearsAtTheLowerRightAndGoesWhenClicked) {
  const std::wstring folder = setup::program_folder(setup::editions()[0]);
  HMODULE library = LoadLibraryW((folder + L"Notification.dll").c_str());
  ASSERT_NE(library, nullptr);
  using show_function = int (*)(const wchar_t*, const wchar_t*, const wchar_t*, int);
  const auto show = reinterpret_cast<show_function>(GetProcAddress(library, "show_html_notification"));
  ASSERT_NE(show, nullptr);
  // The installed template, filled as the tray fills it.
  std::ifstream in(platform::paths::to_host(folder + L"HTML\\tray_notification.html").host, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  text.replace(text.find("|MessageText|"), 13, "The threat definitions were updated.");
  const std::wstring html(text.begin(), text.end());
  ASSERT_EQ(show(html.c_str(), (folder + L"HTML").c_str(), L"", 30), 1);
  ASSERT_TRUE(eventually([&] { return started(L"NotificationWindow.exe").size() == 1; }));
  open_screen();
  const std::string window =
      "[...document.querySelectorAll('.window')].find(w => w.textContent.includes('The threat definitions were "
      "updated.'))";
  ASSERT_TRUE(wait(window + " !== undefined"));
  // Near the notification area: its right edge in the desktop's right part, its bottom near the taskbar.
  auto box = browser_->evaluate(
      page_, "(() => { const b = (" + window + ").getBoundingClientRect(); return [b.right, b.bottom]; })()");
  ASSERT_EQ(box.items.size(), 2u);
  EXPECT_GT(box.items[0].num, 1920 * 0.75);
  EXPECT_GT(box.items[1].num, 1080 * 0.75);
  screenshot("html_notification");

  auto [x, y] = centre(".window .doc");
  browser_->click(page_, x, y);
  ASSERT_TRUE(wait("!(" + window + ")"));
}

TEST_F(TrayOnScreen, TheCommonTrayShowsItsUpdateCheckAndEnds) {
  open_screen_first();
  const auto tray = start(L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe", L"/update DNPRO /lang EN");
  ASSERT_TRUE(wait(balloon_with("Checking for updates of DNPRO")));
  screenshot("common_tray_update_check");
  auto [bx, by] = centre(".balloon .btext");
  browser_->click(page_, bx, by);
  EXPECT_EQ(exit_code(tray), 0u);
  EXPECT_EQ(exit_code(start(L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe", L"/update DNPRO")), 2u);
}

}  // namespace
