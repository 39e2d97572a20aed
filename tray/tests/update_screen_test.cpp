// A definitions update as a person starts it from the tray: the tray program and the machine's screen run as the
// installation runs them, a local update source holds newer definitions, and in the browser the tray's menu is
// opened on its icon, game mode is chosen, then "Update now". In game mode, with no main window open, the tray
// starts the update on the engine itself (out of game mode it opens the user interface for it, covered by
// Updates.TheMenuStartsTheUpdateThroughTheUserInterface). The tray follows the update in its tip, the update
// service (asked to update the product, as the common tray asks it) reports it as notices, the new definitions
// are announced, and real-time protection then catches a file by the new signature. Screenshots of the menus and
// of the tip at the end are saved under test-artefacts/tray/.
#include <gmock/gmock.h>
#include <platform/services/local_service.h>
#include <platform/testing/browser.h>
#include <platform/testing/screen_session.h>

#include <optional>
#include <thread>

#include "core/config/configs.h"
#include "core/engine/engine.h"
#include "core/service/endpoint.h"
#include "tray_test.h"

namespace {

using platform::testing::browser;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class quiet_consumer : public av::message_consumer {
 public:
  void consume(const av::message_ptr&) override {}
};

std::string narrow(const std::wstring& text) { return platform::paths::host_name(text); }

class UpdateOnScreen : public tray_test::fixture {
 protected:
  void SetUp() override {
    if (!browser::program()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    fixture::SetUp();
    session_.emplace(SCREEN_SERVER_PATH);
  }
  void TearDown() override {
    for (auto* p : {&tray_, &quit_}) {
      if (!p->hProcess) continue;
      if (WaitForSingleObject(p->hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p->hProcess, 9);
      WaitForSingleObject(p->hProcess, 10000);
      CloseHandle(p->hProcess);
      CloseHandle(p->hThread);
    }
    browser_.reset();
    session_.reset();
    platform::services::stop(L"\\pipe\\DNPRO_service");
    fixture::TearDown();
  }

  static PROCESS_INFORMATION start(const std::wstring& arguments) {
    std::wstring line = L"\"" + platform::programs::setup::program_folder(platform::programs::setup::editions()[0]) +
                        L"dnproTray.exe\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    return pi;
  }
  static bool eventually(const std::function<bool()>& pred, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  std::wstring tip() {
    for (const auto& i : platform::shell::icons())
      if (i.pid == static_cast<int>(tray_.dwProcessId)) return i.tip;
    return {};
  }
  std::string tray_log() {
    std::ifstream in(platform::paths::to_host(config::user_data_folder() + L"Logs\\Tray.log.txt").host,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool in_log(const std::string& text) { return tray_log().find(text) != std::string::npos; }

  bool wait(const std::string& condition, std::chrono::seconds bound = 30s) {
    if (browser_->wait_for(page_, condition, nullptr, bound)) return true;
    ADD_FAILURE() << "waited for " << condition
                  << "\nthe screen shows: " << browser_->evaluate(page_, "document.body.innerText").str.substr(0, 1500);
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
    const std::filesystem::path file = std::filesystem::path(ARTEFACTS_DIR) / (name + ".png");
    std::filesystem::create_directories(file.parent_path());
    browser_->screenshot(page_, file);
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
  }
  // Opens the tray's menu on its icon and chooses the item with the text; the screenshot shows the menu.
  void choose(const std::string& text, const std::string& screenshot_name) {
    auto [ix, iy] = centre(".tray-icon");
    browser_->click(page_, ix, iy, "right");
    const std::string item = "[...document.querySelectorAll('.menu .item')].find(i => i.textContent === " +
                             platform::screen::json::quoted(text) + ")";
    ASSERT_TRUE(wait(item + " !== undefined"));
    screenshot(screenshot_name);
    const auto at =
        browser_->evaluate(page_, "(() => { const b = " + item +
                                      ".getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
    ASSERT_EQ(at.items.size(), 2u);
    browser_->click(page_, at.items[0].num, at.items[1].num);
    ASSERT_TRUE(wait("document.querySelector('.menu') === null"));
  }

  std::optional<platform::testing::screen_session> session_;
  std::optional<browser> browser_;
  std::string page_;
  PROCESS_INFORMATION tray_{}, quit_{};
};

TEST_F(UpdateOnScreen, UpdateNowFromTheTrayMenuIsFollowedInTheTipAndByTheNotices) {
  write_file(L"C:\\Updates\\gravik.def",
             "GRAVIK-DEFINITIONS\nversion=2024.07.01.1\ndate=1719792000\n"
             "signature=spyware Test.Snoop 534e4f4f502d53494721\n");  // "SNOOP-SIG!"
  std::ofstream(platform::paths::to_host(L"C:\\ProgramData\\Lorvensa\\Gravik\\gravik.ini").host, std::ios::app)
      << "UpdateUrl=file:///C:/Updates/\r\n";

  tray_ = start(L"");
  ASSERT_TRUE(eventually([&] { return tip() == L"Real-time protection is off"; })) << tray_log();
  {
    quiet_consumer consumer;
    av::engine engine(consumer);
    engine.activate_protection();
  }
  ASSERT_TRUE(eventually([&] { return in_log("Real-time protection state: 1"); })) << tray_log();

  // The tray's icon on the screen; game mode, then "Update now" from its menu.
  const std::string address = session_->address();
  ASSERT_FALSE(address.empty()) << "the tray's icon started no screen server";
  browser_.emplace();
  page_ = browser_->open(address);
  ASSERT_TRUE(wait("document.querySelector('.tray-icon') !== null"));
  choose("Game mode", "tray_menu");
  ASSERT_TRUE(eventually([&] { return in_log("Game mode is enabled"); })) << tray_log();
  choose("Update now", "tray_menu_in_game_mode");
  ASSERT_TRUE(eventually([&] { return in_log("starting silent update"); })) << tray_log();
  ASSERT_TRUE(eventually([&] { return in_log("Update state changed: checking for update"); })) << tray_log();
  // The product's update as the common tray asks for it: the service follows the engine's update with notices.
  service::update(L"DNPRO").start();
  ASSERT_TRUE(eventually([&] { return in_log("Update notice: Idle DNPRO Definitions"); })) << tray_log();
  ASSERT_TRUE(eventually([&] { return in_log("Update state changed: finished"); })) << tray_log();
  EXPECT_TRUE(eventually([&] { return in_log("notification: New threat definitions of"); })) << tray_log();
  const std::string log = tray_log();
  for (const char* line :
       {"Update state changed: downloading", "Updating definitions: 100%", "Update state changed: applying",
        "Update notice: Working DNPRO Definitions", "Update notice: CheckComplete DNPRO Definitions"})
    EXPECT_THAT(log, HasSubstr(line));
  const std::wstring ready = config::product_name() + L" " + config::suite(config::suite_cfg_path()).version();
  EXPECT_TRUE(eventually([&] { return tip() == ready; })) << tray_log();
  // The tip as a person sees it, pointing at the icon.
  auto [ix, iy] = centre(".tray-icon");
  browser_->mouse(page_, "mouseMoved", ix, iy, "none");
  EXPECT_TRUE(wait("document.querySelector('.tip')?.textContent === " + platform::screen::json::quoted(narrow(ready))));
  screenshot("tray_tip_after_update");

  // The new signature is in use: a file carrying it, written to the Desktop, is taken away.
  const std::wstring snoop = desktop() + L"snoop.exe";
  write_file(snoop, "SNOOP-SIG! and more");
  EXPECT_TRUE(eventually([&] { return !exists(snoop); }));
  EXPECT_TRUE(eventually([&] { return in_log("Test.Snoop"); })) << tray_log();

  // The tray quits on a relayed "/quit"; its listener's wait is cancelled on the way out.
  quit_ = start(L"/quit");
  EXPECT_EQ(WaitForSingleObject(quit_.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(tray_.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
}

}  // namespace
