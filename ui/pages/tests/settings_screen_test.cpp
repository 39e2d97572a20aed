// The settings page, its questions and the tip of the day as a person sees them: the host installed by setup
// runs as its own process on a machine with a screen, headless Chromium draws the screen, and every step is a
// click in the browser. A screenshot of each window visited is saved beside the test results
// (test-artefacts/settings-page/<step>.png) for a person to look at.
#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/launch_journal.h>
#include <platform/paths.h>
#include <platform/testing/browser.h>
#include <platform/testing/child_process.h>
#include <platform/testing/screen_session.h>
#include <platform/testing/test_machine.h>
#include <processthreadsapi.h>
#include <shlobj.h>
#include <synchapi.h>
#include <windows.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "core/config/configs.h"
#include "core/engine/engine.h"
#include "engine_fixture.h"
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
    std::wstring line = L"\"" + program + L"\" " + e.product_code;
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
  // Brings the element into view as a person does, with the wheel over the box that scrolls it. The window's
  // engine keeps the scroll offsets and the screen draws them again with every change it shows, so an offset
  // made in the browser alone (scrollIntoView) lasts only until the next change: a click aimed in such a view
  // lands on whatever the engine's offset puts under the pointer by the time it is pressed.
  void scroll_into_view(const std::string& selector) {
    // [0] when the element is in view, else [h, x, y, offset]: the data-h of the outermost scrolled box that
    // hides it, a point of that box where the wheel turns it, and its current offset.
    const std::string where =
        "(() => { const e = " + element(selector) +
        "; if (!e) return [-1]; const r = e.getBoundingClientRect();"
        " const scrolls = (a) => a.dataset.h && a.scrollHeight > a.clientHeight + 1;"
        " let c = null; for (let a = e.parentElement; a && a.dataset; a = a.parentElement) {"
        "  if (!scrolls(a)) continue; const b = a.getBoundingClientRect();"
        "  if (r.top < b.top - 1 || r.bottom > b.bottom + 1) c = a; }"
        " if (!c) return [0]; const b = c.getBoundingClientRect();"
        " for (const fy of [0.5, 0.3, 0.7, 0.1, 0.9]) for (const fx of [0.01, 0.5, 0.99]) {"
        "  const x = b.left + fx * b.width, y = b.top + fy * b.height, hit = document.elementFromPoint(x, y);"
        "  if (!hit || !c.contains(hit)) continue; let s = hit; while (s !== c && !scrolls(s)) s = s.parentElement;"
        "  if (s === c) return [c.dataset.h, x, y, c.dataset.sy ?? '0', r.top < b.top ? -1 : 1]; }"
        " return [-2]; })()";
    for (int turn = 0; turn < 100; ++turn) {
      const auto v = browser_->evaluate(page_, where);
      ASSERT_FALSE(v.items.empty()) << selector;
      if (v.items.size() == 1) {
        ASSERT_EQ(v.items[0].num, 0) << selector
                                     << (v.items[0].num == -1 ? " is not on the page" : " has no point to wheel");
        return;
      }
      const std::string box = v.items[0].str, before = v.items[3].str;
      browser_->call("Input.dispatchMouseEvent",
                     "{\"type\":\"mouseWheel\",\"x\":" + std::to_string(v.items[1].num) +
                         ",\"y\":" + std::to_string(v.items[2].num) +
                         ",\"deltaX\":0,\"deltaY\":" + std::to_string(static_cast<int>(v.items[4].num) * 120) + "}",
                     page_);
      // The engine's new offset, drawn.
      ASSERT_TRUE(
          wait("((" + doc_ + ")?.querySelector('[data-h=\"" + box + "\"]')?.dataset.sy ?? '0') !== '" + before + "'"))
          << "the wheel scrolled nothing toward " << selector;
    }
    FAIL() << selector << " is still out of view";
  }
  // Clicks the element's centre, once it is in view. The press must land on it (or on what it holds) as the
  // screen finds it at the moment of the press.
  void click(const std::string& selector, const std::string& button = "left") {
    scroll_into_view(selector);
    auto v = browser_->evaluate(
        page_, "(() => { const e = " + element(selector) +
                   "; window.aimed = e.dataset.h; window.pressed = ''; if (!window.watching) { window.watching = true;"
                   " document.addEventListener('mousedown', (ev) => { const h = ev.target.closest?.('[data-h]');"
                   " window.pressed = h?.closest(`[data-h=\"${window.aimed}\"]`) ? 'aimed' : (h?.outerHTML ?? "
                   "String(ev.target)).slice(0, 200); }, true); }"
                   " const b = e.getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
    ASSERT_EQ(v.items.size(), 2u) << selector;
    browser_->click(page_, v.items[0].num, v.items[1].num, button);
    EXPECT_EQ(browser_->evaluate(page_, "window.pressed").str, "aimed") << "the press on " << selector;
  }
  void type(const std::string& text) { browser_->insert_text(page_, text); }
  void press(const std::string& key, int code) { browser_->key(page_, key, code); }
  // Shift+Tab as a keyboard gives it: Shift held down around the Tab.
  void shift_tab() {
    browser_->call("Input.dispatchKeyEvent",
                   R"({"type":"rawKeyDown","key":"Shift","windowsVirtualKeyCode":16,"modifiers":8})", page_);
    browser_->call("Input.dispatchKeyEvent",
                   R"({"type":"rawKeyDown","key":"Tab","windowsVirtualKeyCode":9,"modifiers":8})", page_);
    browser_->call("Input.dispatchKeyEvent", R"({"type":"keyUp","key":"Tab","windowsVirtualKeyCode":9,"modifiers":8})",
                   page_);
    browser_->call("Input.dispatchKeyEvent", R"({"type":"keyUp","key":"Shift","windowsVirtualKeyCode":16})", page_);
  }
  // What a box shows.
  std::string value(const std::string& selector) {
    return browser_->evaluate(page_, "(" + element(selector) + ")?.dataset.v ?? ''").str;
  }
  // The keys travel to the window on their own: what they did is waited for.
  bool wait_focus(const std::string& id) {
    return wait(
        "[...(" + doc_ +
        ").querySelectorAll('[data-s]')].find(e => e.dataset.s.split(' ').includes('focus'))?.dataset.aId === " +
        platform::screen::json::quoted(id));
  }
  // Waits (bounded) until what the engine keeps satisfies the condition, as another client of it hears it.
  static bool engine_keeps(const std::function<bool(const av::engine&)>& condition) {
    engine_testing::recorder heard;
    av::engine engine(heard);
    if (!heard.ready()) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (condition(engine)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The local hour and minute of the engine's schedule, as "HH:MM".
  static std::string scheduled_time(const av::engine& engine) {
    const std::time_t t = static_cast<std::time_t>(engine.get_schedule_settings().time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
  }
  std::size_t opened_documents() {
    std::size_t n = 0;
    for (const auto& r : platform::launch::read_journal()) n += r.kind == "document";
    return n;
  }
  // Keys, Tab and typed values on the settings page of the edition, as a person uses them.
  void use_the_keyboard_on_the_settings_page(const platform::programs::setup::edition& e);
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
  scroll_into_view(tip);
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
  scroll_into_view(quarantine_label);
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
  click("e-input[data-a-id=\"new_file_extension_text_area\"]");
  type("Xyz");
  click("e-button[data-a-name=\"add_new_file_extension\"]");
  ASSERT_TRUE(wait(shown("e-option[data-a-unique_name=\"xyz\"]")));
  ASSERT_TRUE(wait(shown("e-button[data-a-name=\"remove_file_extension\"]")));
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

void settings_on_screen::use_the_keyboard_on_the_settings_page(const platform::programs::setup::edition& e) {
  const std::string name = narrow(e.module_name);
  platform::launch::set_mode(platform::launch::mode::record_urls);  // a log opened is recorded, not shown
  write(L"C:\\ProgramData\\Corvanel\\Logs\\update.log", "update log");
  start_host(e);
  open_screen(narrow(e.product_name));
  ASSERT_TRUE(wait(shown("e-div[data-a-id=\"overview-page\"]")));
  click("e-ul[data-a-id=\"navigation_panel\"] e-li[data-a-name=\"settings\"]");
  const std::string log_row = "e-option[data-a-unique_name=\"update.log\"]";
  ASSERT_TRUE(wait(shown(log_row)));
  const std::string hint = "e-input[data-a-id=\"proxy_port\"] + e-span[data-a-class=\"input-hint\"]";

  // A service log chosen, then Enter and Delete in each box and in the extension list touch no log.
  click(log_row);
  click("e-input[data-a-id=\"use_proxy\"]");
  click("e-input[data-a-id=\"settings_dont_use_exts\"]");
  ASSERT_TRUE(wait("!(" + element("e-div[data-a-id=\"files-extensions-buttons\"]") +
                   ").dataset.s?.split(' ').includes('disabled')"));
  const std::size_t opened = opened_documents();
  for (const char* box :
       {"proxy_host", "proxy_user", "proxy_pass", "ap_max_file_size", "new_file_extension_text_area"}) {
    click(std::string("e-input[data-a-id=\"") + box + "\"]");
    press("Enter", 13);
    press("Delete", 46);
  }
  click("e-input[data-a-id=\"new_file_extension_text_area\"]");
  type("Js");
  press("Enter", 13);  // adds the extension
  const std::string js_row = "e-div[data-a-id=\"files-extensions-table\"] e-option[data-a-unique_name=\"js\"]";
  ASSERT_TRUE(wait(shown(js_row)));
  EXPECT_EQ(value("e-input[data-a-id=\"new_file_extension_text_area\"]"), "");
  click(js_row);
  press("Delete", 46);
  press("Enter", 13);
  // In the log list they act on the logs; the window takes keys in order, so once this Enter has opened the
  // log, every key before it has been handled.
  click(log_row);
  press("Enter", 13);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (opened_documents() == opened && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(opened_documents(), opened + 1) << "only the Enter in the log list opened the log";
  EXPECT_FALSE(browser_->evaluate(page_, shown("e-div[data-a-id=\"msg_dyn_lightbox_form\"]")).b)
      << "no question about the logs";
  EXPECT_TRUE(browser_->evaluate(page_, shown(js_row)).b) << "the extension list keeps its row";
  screenshot(name + "_keys_elsewhere");
  press("Delete", 46);
  ASSERT_TRUE(wait(shown("e-div[data-a-id=\"msg_dyn_lightbox_form\"]")));
  click("e-button[data-a-id=\"msg_dyn_lightbox_cancel_btn\"]");
  ASSERT_TRUE(wait("!" + shown("e-div[data-a-id=\"msg_dyn_lightbox_form\"]")));

  // The schedule typed in and left with Tab is the schedule the engine keeps.
  if (!browser_
           ->evaluate(page_, "(" + element("e-input[data-a-id=\"enable_scheduled_scanning\"]") +
                                 ").dataset.s?.split(' ').includes('checked') === true")
           .b)
    click("e-input[data-a-id=\"enable_scheduled_scanning\"]");
  click("e-input[data-a-id=\"sheduled_scan_hours\"]");
  press("Backspace", 8);
  press("Backspace", 8);
  type("21");
  press("Tab", 9);
  ASSERT_TRUE(wait_focus("sheduled_scan_minutes"));
  press("Backspace", 8);
  press("Backspace", 8);
  type("30");
  press("Tab", 9);
  ASSERT_TRUE(wait_focus("use_proxy"));
  shift_tab();
  ASSERT_TRUE(wait_focus("sheduled_scan_minutes"));
  press("Tab", 9);
  EXPECT_TRUE(engine_keeps([](const av::engine& engine) { return scheduled_time(engine) == "21:30"; }));
  EXPECT_EQ(value("e-input[data-a-id=\"sheduled_scan_hours\"]"), "21");
  EXPECT_EQ(value("e-input[data-a-id=\"sheduled_scan_minutes\"]"), "30");
  screenshot(name + "_schedule_typed");

  // A port of 0: said while typing, and once left the box shows the port the engine keeps.
  click("e-input[data-a-id=\"proxy_port\"]");
  type("8080");
  press("Tab", 9);
  EXPECT_TRUE(
      engine_keeps([](const av::engine& engine) { return engine.get_engine_settings().upd_s.proxy_port == 8080; }));
  click("e-input[data-a-id=\"proxy_port\"]");
  for (int i = 0; i < 4; ++i) press("Backspace", 8);
  type("0");
  ASSERT_TRUE(wait(shown(hint)));  // "A value is needed" while the box is empty, then:
  ASSERT_TRUE(wait("(" + element(hint) + ")?.innerText === 'Allowed: 1 to 65535'"));
  press("Tab", 9);
  ASSERT_TRUE(wait("(" + element("e-input[data-a-id=\"proxy_port\"]") + ")?.dataset.v === '8080'"));
  EXPECT_TRUE(browser_->evaluate(page_, shown(hint)).b) << "the box says why it went back";
  screenshot(name + "_port_refused");

  // The size box: a pause while typing lets an engine report arrive (another client switches disinfection),
  // and the box keeps what is typed; Tab takes it whole.
  const std::string size_box = "e-input[data-a-id=\"ap_max_file_size\"]";
  const std::string size_hint = "e-select[data-a-id=\"ap_max_file_size_unit\"] + e-span[data-a-class=\"input-hint\"]";
  const std::string disinfect_checked =
      "(" + element("e-input[data-a-id=\"try_to_desinfect\"]") + ").dataset.s?.split(' ').includes('checked') === true";
  const auto size_shown = [&](const std::string& text) {
    return wait("(" + element(size_box) + ")?.dataset.v?.trim() === " + platform::screen::json::quoted(text));
  };
  ASSERT_TRUE(wait("(" + element(size_box) + ")?.dataset.v?.trim().endsWith('.00') === true"))
      << "the engine's size, in MB: " << value(size_box);
  click(size_box);
  for (int i = 0; i < 9; ++i) press("Backspace", 8);
  type("2");
  ASSERT_TRUE(wait("(" + element(size_box) + ")?.dataset.v === '2'"));
  const bool disinfecting = browser_->evaluate(page_, disinfect_checked).b;
  {
    engine_testing::recorder heard;
    av::engine engine(heard);
    ASSERT_TRUE(heard.ready());
    av::engine_settings settings = engine.get_engine_settings();
    settings.ap_try_disinfect = !disinfecting;
    engine.set_engine_settings(settings, true);
  }
  ASSERT_TRUE(wait((disinfecting ? "!" : "") + disinfect_checked)) << "the page heard the engine's report";
  EXPECT_EQ(value(size_box), "2") << "the report left the box being typed in alone";
  type("5");
  ASSERT_TRUE(wait("(" + element(size_box) + ")?.dataset.v === '25'"));
  screenshot(name + "_size_typed");
  press("Tab", 9);
  EXPECT_TRUE(engine_keeps(
      [](const av::engine& engine) { return engine.get_engine_settings().ap_max_scan_file_size == 25 * 1024; }));
  EXPECT_TRUE(size_shown("25.00"));

  // A text that is no size: said while typing; once left the box shows the size kept, and says why.
  click(size_box);
  for (int i = 0; i < 9; ++i) press("Backspace", 8);
  type("abc");
  ASSERT_TRUE(wait(shown(size_hint)));  // "A value is needed" while the box is empty, then:
  ASSERT_TRUE(wait("(" + element(size_hint) + ")?.innerText === 'Allowed: a number of 0 or more'"));
  press("Tab", 9);
  EXPECT_TRUE(size_shown("25.00"));
  EXPECT_TRUE(browser_->evaluate(page_, shown(size_hint)).b) << "the box says why it went back";
  EXPECT_TRUE(browser_
                  ->evaluate(page_, "(() => { const b = (" + element(size_box) +
                                        ").getBoundingClientRect(); const h = (" + element(size_hint) +
                                        ").getBoundingClientRect(); return h.left >= b.right; })()")
                  .b)
      << "the hint stands after the box and its unit";
  scroll_into_view(size_box);
  screenshot(name + "_size_refused");
  EXPECT_TRUE(engine_keeps(
      [](const av::engine& engine) { return engine.get_engine_settings().ap_max_scan_file_size == 25 * 1024; }));

  // Closing the window (its close button on the screen) takes the minutes being typed.
  click("e-input[data-a-id=\"sheduled_scan_minutes\"]");
  press("Backspace", 8);
  press("Backspace", 8);
  type("45");
  ASSERT_TRUE(wait("(" + element("e-input[data-a-id=\"sheduled_scan_minutes\"]") + ")?.dataset.v === '45'"));
  screenshot(name + "_closing");
  // The main window's own close box: the tray's hidden popups carry the same title.
  browser_->evaluate(page_, "(" + doc_ + ").closest('.window').querySelector('.close').click()");
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, 60000), WAIT_OBJECT_0) << "the window closed";
  stop_host();
  std::string kept;
  EXPECT_TRUE(engine_keeps([&](const av::engine& engine) { return (kept = scheduled_time(engine)) == "21:45"; }))
      << "the engine keeps " << kept;
}

TEST_F(settings_on_screen, keys_tab_and_typed_values_in_the_spyware_edition) {
  use_the_keyboard_on_the_settings_page(platform::programs::setup::editions()[0]);
}

TEST_F(settings_on_screen, keys_tab_and_typed_values_in_the_virus_edition) {
  use_the_keyboard_on_the_settings_page(platform::programs::setup::editions()[1]);
}
