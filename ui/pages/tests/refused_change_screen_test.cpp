// A settings change the scanning service refuses, as a person meets it: the host installed by setup runs as its
// own process on a machine with a screen, headless Chromium draws it, and the change is a click in the browser.
// The service refuses every settings change; after a few tries the window says so and the page shows the
// settings in use again. The screenshot is saved beside the test results (test-artefacts/settings-page/).
#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/testing/browser.h>
#include <platform/testing/child_process.h>
#include <platform/testing/screen_session.h>
#include <platform/testing/test_machine.h>
#include <processthreadsapi.h>
#include <synchapi.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "platform/programs/setup/setup.h"

namespace fs = std::filesystem;
using platform::testing::browser;

namespace {

class refused_change_on_screen : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    // The browser is checked before machine_test::SetUp, so no machine is made when it is missing;
    // a skip in SetUp also skips the test body.
    if (!browser::program()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::gravik::install_for_tests(machine_root());  // the service that takes test rules
    session_.emplace(SCREEN_SERVER_PATH);
  }
  void TearDown() override {
    // Only a started window has a process handle. It is asked to close, not killed, and the test
    // fails if it has not exited within 20 seconds.
    if (process_.hProcess) {
      platform::testing::ask_to_close(process_.dwProcessId);
      EXPECT_EQ(WaitForSingleObject(process_.hProcess, 20000), WAIT_OBJECT_0);
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    // Shutdown runs in reverse order of start: the browser goes before the screen session it
    // points at, and the service stops after both.
    browser_.reset();
    session_.reset();
    platform::gravik::stop_service();
    machine_test::TearDown();
  }

  // The spyware edition's window, its document once the overview is there.
  void start_window() {
    const auto& e = platform::programs::setup::editions()[0];
    const std::wstring program = platform::programs::setup::program_folder(e) + e.module_name + L".exe";
    // The command line repeats the quoted program path as its first word. CreateProcessW may write
    // into this buffer, so it is passed as a writable buffer through data().
    std::wstring line = L"\"" + program + L"\" DNPRO";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process_));
    const std::string address = session_->address();
    // An empty address means the window published no screen server for the browser to open.
    ASSERT_FALSE(address.empty()) << "the main window started no screen server";
    browser_.emplace();
    page_ = browser_->open(address);
    std::string title;
    // Each wide character is narrowed by a cast, which keeps only ASCII names intact; any other
    // name would not match the title text.
    for (const wchar_t* c = e.product_name; *c; ++c) title += static_cast<char>(*c);  // ASCII names
    // doc_ holds a JavaScript expression, not a value, so each use evaluates it again. It finds
    // the window whose title text equals the product name and yields its document once the
    // overview page is inside it; until then it yields undefined.
    doc_ = "[...document.querySelectorAll('.window')].filter(w => w.querySelector('.title .text')?.textContent === " +
           platform::screen::json::quoted(title) +
           ").map(w => w.querySelector('.doc')).find(d => d?.querySelector('e-div[data-a-id=\"overview-page\"]'))";
  }
  std::string element(const std::string& selector) const {
    // The optional chaining keeps the expression undefined instead of throwing while the document
    // is not there yet.
    return "(" + doc_ + ")?.querySelector(" + platform::screen::json::quoted(selector) + ")";
  }
  std::string shown(const std::string& selector) const {
    // An element counts as shown only with a non-zero box and a true checkVisibility. A missing
    // element, or one inside a hidden parent, is not shown.
    return "(() => { const e = " + element(selector) +
           "; if (!e) return false; const b = e.getBoundingClientRect();"
           " return b.width > 0 && b.height > 0 && e.checkVisibility(); })()";
  }
  std::string checked(const std::string& selector) const {
    // The checked state is one word of the space-separated data-s attribute; the !! turns a
    // missing element into false.
    return "!!(" + element(selector) + ")?.dataset.s?.split(' ').includes('checked')";
  }
  bool wait(const std::string& condition) {
    // On timeout, the failure message carries up to 2000 characters of the window's text, or of
    // the whole page when the window is not found.
    if (browser_->wait_for(page_, condition, nullptr)) return true;
    auto t = browser_->evaluate(page_, "(" + doc_ + ")?.innerText ?? document.body.innerText");
    ADD_FAILURE() << "waited for " << condition << "\nthe screen shows: " << t.str.substr(0, 2000);
    return false;
  }
  void click(const std::string& selector) {
    // The element is scrolled into view and clicked at the centre of its box, so the click arrives
    // through browser input. If the selector matches nothing, the script throws and the size check
    // below stops the test.
    auto v = browser_->evaluate(page_, "(() => { const e = " + element(selector) +
                                           "; e.scrollIntoView({block: 'center'});"
                                           " const b = e.getBoundingClientRect(); return [b.x + b.width / 2, "
                                           "b.y + b.height / 2]; })()");
    ASSERT_EQ(v.items.size(), 2u) << selector;
    browser_->click(page_, v.items[0].num, v.items[1].num, "left");
  }

  std::optional<platform::testing::screen_session> session_;
  std::optional<browser> browser_;
  std::string page_, doc_;
  PROCESS_INFORMATION process_{};
};

}  // namespace

TEST_F(refused_change_on_screen, the_window_says_the_change_was_not_taken_and_shows_the_settings_in_use) {
  start_window();
  ASSERT_TRUE(wait(shown("e-div[data-a-id=\"overview-page\"]")));
  click("e-ul[data-a-id=\"navigation_panel\"] e-li[data-a-name=\"settings\"]");
  const std::string box = "e-input[data-a-id=\"try_to_desinfect\"]";
  ASSERT_TRUE(wait(shown(box)));
  // The state before the click is the setting in use, which the box must return to once the change
  // is refused.
  const bool in_use = browser_->evaluate(page_, checked(box)).b;

  const auto answer = platform::gravik::control("result GRV_set_engine_settings 3");
  // "ok" confirms the service took the rule; "(no service)" in the failure means nothing answered.
  ASSERT_EQ(answer.value_or("(no service)"), "ok");
  click(box);
  const std::string message_box = "e-div[data-a-id=\"msg_dyn_lightbox_form\"]";
  ASSERT_TRUE(wait(shown(message_box)));
  const std::string said = browser_->evaluate(page_, "(" + element(message_box) + ").innerText").str;
  EXPECT_NE(said.find("Your change was not saved"), std::string::npos) << said;
  EXPECT_NE(said.find("The scanning service refused it. The settings in use are shown."), std::string::npos) << said;
  // The prefix negates the check when the box was unchecked before, so the wait ends when the box
  // shows its original state again.
  EXPECT_TRUE(wait(std::string(in_use ? "" : "!") + checked(box))) << "the box shows the setting in use again";
  const fs::path shot = fs::path(ARTEFACTS_DIR) / "settings_change_refused.png";
  browser_->screenshot(page_, shot);
  // A file over 1000 bytes shows that an image was written, not an empty file.
  EXPECT_GT(fs::file_size(shot), 1000u);

  click("e-button[data-a-id=\"msg_dyn_lightbox_ok_btn\"]");
  // After OK the message box must no longer be shown.
  EXPECT_TRUE(wait("!" + shown(message_box)));
}
