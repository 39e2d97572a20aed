// One main window per edition and user, as a person opens it from the tray: a left click on the icon, the menu's
// "Open …" and "Update now" each start the suite launcher, which starts the edition's host program; the first
// start shows the main window, every later one hands its line to that window and ends. The programs are the
// ones setup installed, started for real (only the tray runs in the test's process, so that its icon can be
// clicked without a screen).
#include <gmock/gmock.h>
#include <platform/launch_journal.h>
#include <platform/testing/child_process.h>

#include "core/config/configs.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"
#include "tray_test.h"

namespace {

namespace shell = platform::shell;
namespace setup = platform::programs::setup;

class MainWindow : public tray_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    shell::clear_record();
    platform::launch::set_mode(platform::launch::mode::start);
    platform::launch::clear_journal();
  }
  void TearDown() override {
    // A window left by a failed test is asked to close, so that no host outlives the machine.
    for (HWND w : windows()) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      platform::testing::ask_to_close(pid);
    }
    pump_until([&] { return windows().empty() && ended() == started_hosts(); });
    tray_.reset();
    fixture::TearDown();
  }

  tray::main_controller& connected() {
    tray::main_controller::options o;
    o.run_loop = false;
    o.program_folder = product_resources();
    o.html_folder = resources() + L"html";
    o.notification_folder = resources() + L"html";
    tray_ = std::make_unique<tray::main_controller>(GetModuleHandleW(nullptr), L"", o);
    EXPECT_TRUE(pump_until([&] { return tray_->engine_state() != 0 && !shell::icons().empty(); }));
    return *tray_;
  }
  std::wstring text(const wchar_t* key) { return tray::shell_text(tray_->texts().translate(key)); }

  // The main windows of the spyware edition on the session, whichever process shows them.
  static std::vector<HWND> windows() {
    std::vector<HWND> out;
    const std::wstring title = setup::editions()[0].product_name;
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"Ulmaric Host Window", title.c_str()));) out.push_back(w);
    return out;
  }
  static std::string configurator_log() {
    std::ifstream in(platform::paths::to_host(config::user_data_folder() + L"Logs\\Configurator.log.txt").host,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::size_t count(const std::string& text) {
    const std::string log = configurator_log();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Host programs that have ended (each writes this as its library goes), and host programs started.
  static std::size_t ended() { return count("library detached"); }
  static std::size_t started_hosts() {
    std::size_t n = 0;
    for (const auto& r : platform::launch::read_journal())
      if (r.program.ends_with(std::wstring(setup::editions()[0].module_name) + L".exe")) ++n;
    return n;
  }

  // Takes the step, which starts a host, and waits until that host shows the one window (new_window) or, handing
  // its line over, has ended.
  void open(const std::function<void()>& step, bool new_window) {
    const std::size_t hosts_before = started_hosts(), ended_before = ended();
    step();
    ASSERT_TRUE(pump_until([&] { return started_hosts() == hosts_before + 1; })) << "no host was started";
    ASSERT_TRUE(pump_until([&] { return new_window ? windows().size() == 1 : ended() == ended_before + 1; },
                           std::chrono::seconds(60)))
        << configurator_log();
  }

  std::unique_ptr<tray::main_controller> tray_;
};

TEST_F(MainWindow, TheTraysWaysToOpenItTwiceEachLeaveOneWindow) {
  auto& t = connected();
  auto left_click = [&] {
    ASSERT_TRUE(shell::click_icon(t.icon()->hwnd(), 0, WM_LBUTTONDOWN));
    ASSERT_TRUE(shell::click_icon(t.icon()->hwnd(), 0, WM_LBUTTONUP));
  };
  auto choose = [&](const wchar_t* key) {
    const std::wstring item = text(key);
    return [this, item, &t] {
      shell::set_menu_chooser([item](const shell::menu&) { return std::optional<std::wstring>(item); });
      t.show_tray_menu();
    };
  };
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"left click", left_click},
      {"left click again", left_click},
      {"Open", choose(L"SYSTRAY_OPENKS")},
      {"Open again", choose(L"SYSTRAY_OPENKS")},
      {"Update now", choose(L"SYSTRAY_UPDATE")},
      {"Update now again", choose(L"SYSTRAY_UPDATE")},
  };
  bool first = true;
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    open(step, first);
    if (HasFatalFailure()) return;
    EXPECT_EQ(windows().size(), 1u);
    first = false;
  }
  // The updates asked for reached the one window's main view.
  EXPECT_TRUE(pump_until([] { return count("main_view::handle_command_line: /update") == 2; })) << configurator_log();

  // Closed, the window goes with its host; the next left click opens a new one.
  const auto shown = windows();
  ASSERT_EQ(shown.size(), 1u);
  DWORD pid = 0;
  GetWindowThreadProcessId(shown[0], &pid);
  ASSERT_TRUE(platform::testing::ask_to_close(pid));
  ASSERT_TRUE(pump_until([&] { return windows().empty() && ended() == started_hosts(); }, std::chrono::seconds(60)));
  open(left_click, true);
}

}  // namespace
