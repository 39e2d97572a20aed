// The main window on a machine made by setup (its page and language files installed) with the scanning engine
// running: start-up, the hand-over of engine events and navigation requests, the update form, the language
// change, a failed start and the shared dialog services.
#include "ui/app/main_view.h"

#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/launch_journal.h>
#include <platform/paths.h>
#include <platform/registry.h>
#include <platform/services/local_service.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/time_zone.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "engine_fixture.h"
#include "foundation/log/global_log.h"
#include "foundation/log/proxy.h"
#include "foundation/registry.h"
#include "htmlayout_test.h"
#include "log_capture.h"
#include "platform/programs/setup/setup.h"
#include "ui/app/dialogs.h"

namespace {

namespace fs = std::filesystem;
namespace drive = platform::htmlayout::test;

HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

// What the pages were told, one line each, in order.
struct page_journal {
  std::vector<std::string> lines;
  std::vector<std::int32_t> file_sizes_shown;  // the settings page's ap_max_scan_file_size, per report
  bool throw_next = false;
  void add(const std::string& line) {
    lines.push_back(line);
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("page failed");
    }
  }
};

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

struct scan_page : scan_page_controller {
  explicit scan_page(page_journal& j) : j(j) {}
  void on_object_scanned(const std::wstring& object, std::int32_t) override { j.add("scanned " + narrow(object)); }
  void start_scan(const av::scan_settings& s, av::engine&, bool) override {
    j.add(std::string("start_scan memory=") + (s.scan_memory ? "1" : "0") +
          " spyware=" + (s.detect_spyware ? "1" : "0") + " viruses=" + (s.detect_viruses ? "1" : "0"));
  }
  void clear_previous_scanning_result(bool other_edition) override {
    j.add(std::string("clear other_edition=") + (other_edition ? "1" : "0"));
  }
  void show_main() override { j.add("show main"); }
  bool on_click(HELEMENT he) override {
    const wchar_t* id = nullptr;
    HTMLayoutGetAttributeByName(he, "id", &id);
    j.add("scan click " + narrow(id ? id : L""));
    return false;
  }
  void cancel_scan() override { j.add("scan answer"); }
  page_journal& j;
};

struct white_list_page : white_list_controller {
  explicit white_list_page(page_journal& j) : j(j) {}
  void reload(const std::vector<av::file_exclusion>&, const std::vector<std::wstring>& folders) override {
    j.add("white list " + std::to_string(folders.size()));
  }
  page_journal& j;
};

struct overview_page : overview_page_controller {
  explicit overview_page(page_journal& j) : j(j) {}
  void update_summary_report() override { j.add("summary report"); }
  void on_scan_finished(const av::scan_settings&) override { j.add("overview scan finished"); }
  page_journal& j;
};

struct settings_page : settings_page_controller {
  explicit settings_page(page_journal& j) : j(j) {}
  void on_engine_settings_changed(const av::engine_settings& s) override {
    j.file_sizes_shown.push_back(s.ap_max_scan_file_size);
  }
  page_journal& j;
};

struct recording_factory : page_factory {
  explicit recording_factory(page_journal& j) : j(j) {}
  std::unique_ptr<settings_page_controller> settings(const page_context&) override {
    j.add("make settings");
    return std::make_unique<settings_page>(j);
  }
  std::unique_ptr<scan_page_controller> scan(const page_context& c) override {
    j.add(c.root ? "make scan with root" : "make scan without root");
    return std::make_unique<scan_page>(j);
  }
  std::unique_ptr<white_list_controller> white_list(const page_context&) override {
    return std::make_unique<white_list_page>(j);
  }
  std::unique_ptr<overview_page_controller> overview(const page_context&) override {
    return std::make_unique<overview_page>(j);
  }
  page_journal& j;
};

// The host's window: records the WM_CLOSE it gets.
int g_close_requests = 0;
LRESULT CALLBACK host_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) {
    ++g_close_requests;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

class main_window : public engine_testing::engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::gravik::install_for_tests(machine_root());  // setup lays down the production service
    config::initialize(this_module());
    folder = platform::programs::setup::program_folder(platform::programs::setup::editions()[0]);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = host_procedure;
    wc.lpszClassName = L"MainViewTestHost";
    RegisterClassExW(&wc);
    parent = CreateWindowExW(0, L"MainViewTestHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                             nullptr, nullptr);
    g_close_requests = 0;
    platform::launch::set_mode(platform::launch::mode::record_only);
    platform::launch::clear_journal();
  }
  void TearDown() override {
    view.reset();
    if (parent) DestroyWindow(parent);
    UnregisterClassW(L"MainViewTestHost", nullptr);
    engine_test::TearDown();
  }

  main_view& start() {
    view = std::make_unique<main_view>(std::make_unique<recording_factory>(pages), folder);
    hwnd = view->create_view(parent);
    if (hwnd) MoveWindow(hwnd, 0, 0, 900, 700, TRUE);  // as the host sizes it
    return *view;
  }
  // Runs the window's messages until the condition holds (the bound only fails the test).
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void pump_a_while() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    pump_until([&] { return std::chrono::steady_clock::now() > end; });
  }
  HELEMENT find(const char* selector) {
    HELEMENT found = nullptr;
    HTMLayoutSelectElements(
        view->root_element(), selector,
        [](HELEMENT he, LPVOID p) -> BOOL {
          *static_cast<HELEMENT*>(p) = he;
          return TRUE;
        },
        &found);
    return found;
  }
  std::wstring attr(const char* selector, const char* name) {
    const wchar_t* v = nullptr;
    HTMLayoutGetAttributeByName(find(selector), name, &v);
    return v ? v : L"(none)";
  }
  std::wstring style(const char* selector, const char* name) {
    const wchar_t* v = nullptr;
    HTMLayoutGetStyleAttribute(find(selector), name, &v);
    return v ? v : L"";
  }
  std::string current_page() {
    HELEMENT li = find("#navigation_panel li[current]");
    const wchar_t* name = nullptr;
    if (li) HTMLayoutGetAttributeByName(li, "name", &name);
    return li && name ? narrow(name) : "(none)";
  }
  bool disabled(const char* selector) {
    UINT state = 0;
    HTMLayoutGetElementState(find(selector), &state);
    return (state & STATE_DISABLED) != 0;
  }
  // The tray program beside the library (the tests' library folder is the test program's).
  void tray_stand_in() {
    const fs::path tray = on_machine(config::module_folder() + L"dnproTray.exe");
    if (!fs::exists(tray)) {
      std::ofstream(tray) << "";
      fs::permissions(tray, fs::perms(0755));
    }
  }
  std::vector<platform::launch::record> launches() {
    std::vector<platform::launch::record> out;
    for (const auto& r : platform::launch::read_journal())
      if (r.kind == "process") out.push_back(r);
    return out;
  }
  fs::path on_machine(const std::wstring& windows) { return platform::paths::to_host(windows).host; }

  page_journal pages;
  std::wstring folder;
  HWND parent = nullptr;
  HWND hwnd = nullptr;
  std::unique_ptr<main_view> view;
};

}  // namespace

TEST_F(main_window, waits_for_the_engine_then_shows_the_overview_and_asks_for_quarantine_and_schedule) {
  log_capture log;
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(GetParent(hwnd), parent);
  EXPECT_EQ(pages.lines[0], "make settings");
  EXPECT_EQ(pages.lines[1], "make scan with root");
  // Until the engine has reported a working state: the page "waiting", no navigation, no update buttons.
  EXPECT_EQ(current_page(), "waiting");
  EXPECT_TRUE(main_view::waiting());
  EXPECT_TRUE(disabled("#navigation_panel"));
  EXPECT_EQ(style("#update_buttons", "display"), L"none");
  EXPECT_EQ(style("[gui_debug]", "display"), L"none");
  EXPECT_EQ(style("#top_program_list", "display"), L"") << "shown for every partner but 500";

  ASSERT_TRUE(pump_until([&] { return current_page() == "overview"; }));
  EXPECT_FALSE(main_view::waiting());
  EXPECT_FALSE(disabled("#navigation_panel"));
  EXPECT_EQ(style("#update_buttons", "display"), L"block");
  EXPECT_EQ(style("#update-form", "display"), L"none");
  EXPECT_TRUE(pump_until([&] { return journal_count("GRV_get_quarantine_items") >= 1; }));
  EXPECT_TRUE(log.contains("0 main_view::on_engine_state_changed():av::idle"));
  // The texts of the language file are shown; the title is the product's.
  EXPECT_NE(drive::dump(find("li[name=scan]")).find("\"Scan\""), std::string::npos);
  EXPECT_EQ(std::wstring(v.get_title()), config::product_name());
  const auto size = v.get_min_size();
  EXPECT_GT(size.width, 0);
  EXPECT_GT(size.height, 0);
}

TEST_F(main_window, partner_500_hides_the_programs_bar_and_the_gui_log_file_is_an_extra_copy) {
  {
    config::suite suite(config::suite_cfg_path());
    config::suite::lock scope(suite);
    suite.record().m_partner_id = L"500";
    scope.commit();
  }
  const std::wstring extra = L"C:\\Users\\Public\\gui";
  platform::testing::scoped_env log_file("DNV_GUI_LOG_FILE", "C:\\Users\\Public\\gui");
  // As the library's start-up joins its own log to the process log.
  replay::log::module_dispatcher().add_listener(new replay::log::proxy(global_log::instance(), ""));
  start();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(style("#top_program_list", "display"), L"none");
  // A line of the code the library calls, which writes to the process log only.
  global_log::info("Executing command: %s", "a process line");
  std::ifstream in(on_machine(extra + L".log.txt"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  replay::log::module_dispatcher().clear();
  global_log::destroy();
  EXPECT_NE(text.find("-Started logging for gui w pid"), std::string::npos) << text;
  EXPECT_NE(text.find("Product switch: ks=0, dnv=1, kss=0, ksp=0"), std::string::npos) << text;
  EXPECT_NE(text.find("Executing command: a process line"), std::string::npos) << text;
}

TEST_F(main_window, engine_events_reach_the_pages_in_arrival_order_and_a_failing_one_loses_none) {
  log_capture log;
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(pump_until([&] { return current_page() == "overview"; }));
  pages.lines.clear();
  pages.throw_next = true;  // the first event's handler throws
  std::thread engine_thread([&] {
    for (const wchar_t* object : {L"a", L"b", L"c"})
      v.consume(av::message_ptr(new av::object_scanned_message(object, 1)));
    v.consume(av::message_ptr(new av::exclusions_message({}, {L"C:\\x", L"C:\\y"})));
  });
  engine_thread.join();
  ASSERT_TRUE(pump_until([&] { return pages.lines.size() >= 4; }));
  EXPECT_EQ(pages.lines, (std::vector<std::string>{"scanned a", "scanned b", "scanned c", "white list 2"}));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("3 main_view::on_message: ", 0) == 0; }),
            1)
      << "the failure is reported once";
  // A text for the log holding "%" is written as it stands.
  v.on_write_to_log(L"100% done %s");
  EXPECT_TRUE(log.contains("0 100% done %s"));
}

TEST_F(main_window, navigation_keeps_the_current_page_and_requests_carry_no_pointer) {
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(pump_until([&] { return current_page() == "overview"; }));

  EXPECT_THROW(v.switch_to_page(L"no-such-page"), std::runtime_error);
  EXPECT_EQ(current_page(), "overview") << "an unknown page changes nothing";

  v.switch_to_page(L"quarantine");
  EXPECT_EQ(current_page(), "quarantine");
  EXPECT_EQ(attr("#li_quarantine_section", "selected"), L"") << "the quarantine tab is activated";
  EXPECT_EQ(style("#quarantine-page", "display"), L"");
  EXPECT_EQ(style("#overview-page", "display"), L"none");

  // From another thread: the name waits in the process; the posted message is bare.
  std::thread page_thread([&] { main_view::post_switch_to_page(hwnd, L"settings"); });
  page_thread.join();
  ASSERT_TRUE(pump_until([&] { return current_page() == "settings"; }));
  // A registered message from anywhere else carries nothing the window would read.
  PostMessageW(hwnd, main_view::switch_to_page_message(), 0, reinterpret_cast<LPARAM>(L"scan"));
  PostMessageW(hwnd, main_view::expand_section_message(), 0, 0x1234);
  pump_a_while();
  EXPECT_EQ(current_page(), "settings");
}

TEST_F(main_window, the_update_form_follows_the_update_states_and_progress) {
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(pump_until([&] { return current_page() == "overview"; }));
  const struct {
    av::update_state state;
    const wchar_t* ok;
    const wchar_t* cancel;
    const wchar_t* look;
    const char* text;
  } cases[] = {
      {av::update_checking, L"none", L"block", L"download", "Checking for new threat definitions"},
      {av::update_downloading, L"none", L"block", L"download", "Downloading new threat definitions: 0%"},
      {av::update_applying, L"none", L"block", L"download", "Installing"},
      {av::update_finished, L"block", L"none", L"check", "up to date"},
      {av::update_failed, L"block", L"none", L"download", "The update failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    v.on_update_state(c.state);
    EXPECT_EQ(style("#update-ok-button", "display"), c.ok);
    EXPECT_EQ(style("#update-cancel-button", "display"), c.cancel);
    EXPECT_EQ(attr("#update-in-progress", "class"), c.look);
    EXPECT_NE(drive::dump(find("#update-in-progress")).find(c.text), std::string::npos)
        << drive::dump(find("#update-in-progress"));
  }
  v.on_update_state(av::update_checking);
  v.on_update_progress(50, 200);
  EXPECT_NE(drive::dump(find("#update-in-progress")).find("definitions: 25%"), std::string::npos);
  EXPECT_EQ(attr("#update_progress_bar", "value"), L"25");
  v.set_update_progress(7);
  v.on_update_progress(50, 200);  // the same percent: nothing changes
  EXPECT_EQ(attr("#update_progress_bar", "value"), L"7");

  // Each request really starts an update on the engine, which refuses a new one while the last still runs (on a
  // loaded machine it may): a request is made again until the engine takes it.
  const auto request = [&](bool scan_after) {
    ASSERT_TRUE(pump_until([&] {
      try {
        v.on_start_update_definitions(false, scan_after);
        return true;
      } catch (const std::exception&) {
        // Refused: this request is no more, so the reports of the update still running, which come while the
        // test waits, start no scan for it.
        v.on_update_state(av::update_cancelled);
        return false;
      }
    }));
  };
  // A request with a scan afterwards: cancelled, it starts no scan, and no later update starts one either.
  request(true);
  EXPECT_EQ(style("#update-form", "display"), L"block");
  EXPECT_TRUE(v.scan_after_update());
  v.on_update_state(av::update_cancelled);
  EXPECT_FALSE(v.scan_after_update());
  pages.lines.clear();
  v.on_update_state(av::update_finished);
  EXPECT_TRUE(pages.lines.empty());
  // Failed after a request with a scan: the request ends without its scan, and no later update starts one. (The
  // engine's own reports of the update it really runs come on its thread and may come before the state given
  // here: what the page was told before the failure is not this check's business.)
  request(true);
  v.on_update_state(av::update_failed);
  EXPECT_FALSE(v.scan_after_update());
  pages.lines.clear();
  v.on_update_state(av::update_finished);
  EXPECT_TRUE(pages.lines.empty());
  // Finished after a request with a scan: the quick scan starts, the other kind as the overview's option says,
  // after this window's and the other edition's old results are cleared.
  config::product(config::product_cfg_path()).disable_detection(1);
  request(true);
  pages.lines.clear();
  v.on_update_state(av::update_not_available);
  EXPECT_EQ(pages.lines,
            (std::vector<std::string>{"clear other_edition=0", "start_scan memory=0 spyware=1 viruses=0"}));
  EXPECT_EQ(style("#update-form", "display"), L"none");

  // The OK button resets the form to the checking look and still reaches the pages.
  request(false);
  v.on_update_state(av::update_finished);
  pages.lines.clear();
  drive::click(find("#update-ok-button"));
  EXPECT_EQ(attr("#update-in-progress", "class"), L"download");
  EXPECT_EQ(pages.lines, (std::vector<std::string>{"scan click update-ok-button"}));
  EXPECT_GE(journal_count("GRV_start_updating"), 2u);
}

TEST_F(main_window, scans_asked_through_the_window_look_for_both_kinds_and_a_bad_engine_clears_both_editions) {
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(pump_until([&] { return current_page() == "overview"; }));
  config::product(config::product_cfg_path()).disable_detection(-1);
  // The requester's option for the other kind travels along and is not used.
  const struct {
    std::int32_t type;
    bool seek_all;
    const char* started;
  } scans[] = {
      {0, false, "start_scan memory=1 spyware=1 viruses=1"},
      {0, true, "start_scan memory=1 spyware=1 viruses=1"},
      {1, false, "start_scan memory=0 spyware=1 viruses=1"},
  };
  for (const auto& c : scans) {
    pages.lines.clear();
    v.on_start_scan(c.type, c.seek_all, true);
    EXPECT_EQ(pages.lines, (std::vector<std::string>{c.started})) << c.type << " " << c.seek_all;
  }
  // A bad engine, or one without definitions: the scan page shows its start and the old results go, here and
  // in the other edition's window.
  for (const auto state : {av::bad, static_cast<av::engine_state>(-1)}) {
    pages.lines.clear();
    v.on_engine_state_changed(state);
    EXPECT_EQ(pages.lines, (std::vector<std::string>{"clear other_edition=0", "show main"})) << state;
  }
}

TEST_F(main_window, product_file_changes_engine_without_definitions_finished_scans_and_the_cancel_button) {
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(pump_until([&] { return current_page() == "overview"; }));
  const auto told = [&](const std::string& line) { return std::count(pages.lines.begin(), pages.lines.end(), line); };
  // A change of the product file, from anyone, reaches the overview through the folder watcher.
  pages.lines.clear();
  config::product(config::product_cfg_path()).set_start_counter(7);
  EXPECT_TRUE(pump_until([&] { return told("summary report") >= 1; }));

  // An engine without definitions: the window asks for an update, which the form shows.
  const auto updates = journal_count("GRV_start_updating");
  v.on_engine_state_changed(static_cast<av::engine_state>(-1));
  EXPECT_TRUE(pump_until([&] { return journal_count("GRV_start_updating") > updates; }));
  EXPECT_TRUE(pump_until([&] { return style("#update-form", "display") == L"block"; }));
  // Its cancel button cancels the engine's update.
  drive::click(find("#update-cancel-button"));
  EXPECT_TRUE(pump_until([&] { return journal_count("GRV_cancel_updating") >= 1; }));

  // A finished scan: the overview hears of it and the other edition starts counting again, unless the
  // registry says there is no other edition.
  config::product other;
  const auto other_counter = [] {
    config::product o;
    config::product::lock scope(o);
    return o.record().m_start_counter;
  };
  other.set_start_counter(5);
  v.on_engine_state_changed(av::scan_finsihed);
  EXPECT_EQ(told("overview scan finished"), 1);
  EXPECT_EQ(other_counter(), 1);
  platform::registry::set_elevated(true);
  replay::registry2::key(
      HKEY_LOCAL_MACHINE,
      L"SOFTWARE\\" + config::company_name() + L"\\" + config::suite(config::suite_cfg_path()).product_id(), true)
      .set_dword(L"NoOppositeProduct", 1);
  platform::registry::set_elevated(std::nullopt);
  other.set_start_counter(5);
  v.on_engine_state_changed(av::scan_finsihed);
  EXPECT_EQ(told("overview scan finished"), 2);
  EXPECT_EQ(other_counter(), 5);
}

TEST_F(main_window, a_language_change_rewrites_the_configuration_retranslates_and_tells_the_tray) {
  std::ofstream(on_machine(folder + L"Languages\\Language_DE.xml"))
      << "<string id=\"File_Languagename\">Deutsch</string>\n<string id=\"File_Languagename_EN\">German</string>\n"
         "<string id=\"NAV_SCAN\">Suchen</string>\n";
  tray_stand_in();
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(pump_until([&] { return current_page() == "overview"; }));
  v.on_language_changed(L"DE");
  EXPECT_NE(drive::dump(find("li[name=scan]")).find("\"Suchen\""), std::string::npos);
  config::product product(config::product_cfg_path());
  EXPECT_EQ(product.language(), L"DE");
  const auto started = launches();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, config::module_folder() + L"dnproTray.exe");
  EXPECT_EQ(started[0].arguments, (std::vector<std::wstring>{L"/translate"}));
  // The local service was told.
  const std::wstring endpoint = config::suite(config::suite_cfg_path()).service_end_point();
  EXPECT_EQ(platform::services::state(endpoint)["language.DNPRO"], "DE");
  // The stored language re-applied (as at every window start) tells the tray again.
  v.on_language_changed(L"DE");
  EXPECT_EQ(launches().size(), 2u);
  EXPECT_TRUE(platform::services::stop(endpoint));
}

TEST_F(main_window, the_command_line_starts_an_update_only_for_its_second_word) {
  log_capture log;
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(pump_until([&] { return current_page() == "overview"; }));
  v.handle_command_line(L"DNPRO");
  v.handle_command_line(L"DNPRO /scan");
  EXPECT_TRUE(log.contains("3 unknown command: /scan"));
  v.handle_command_line(L"DNPRO /UPDATE");
  ASSERT_TRUE(pump_until([&] { return style("#update-form", "display") == L"block"; }));
  EXPECT_TRUE(pump_until([&] { return journal_count("GRV_start_updating") >= 1; }));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("unknown command") != std::string::npos; }),
            1);
}

TEST_F(main_window, a_window_that_cannot_load_its_page_stops_everything_it_started) {
  log_capture log;
  fs::remove(on_machine(folder + L"html\\framework.html"));
  start();
  EXPECT_EQ(hwnd, nullptr);
  EXPECT_TRUE(log.contains("3 create_view: exception: [failed to load index page: framework.html]") ||
              std::any_of(log.lines().begin(), log.lines().end(),
                          [](const std::string& l) { return l.rfind("3 create_view", 0) == 0; }));
  pump_a_while();  // an engine event now would reach pages that were never made
  for (const auto& l : pages.lines) EXPECT_EQ(l.rfind("scanned", 0), std::string::npos);
  EXPECT_EQ(std::count(pages.lines.begin(), pages.lines.end(), "make scan with root"), 0);
}

TEST_F(main_window, message_box_about_box_and_links) {
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  question_record asked;
  show_lightbox(L"Title", asked, L"Text", lightbox_ok_cancel);
  EXPECT_EQ(asked.title, L"Title");
  EXPECT_EQ(style("#msg_dyn_lightbox_form", "display"), L"block");
  EXPECT_EQ(style("#msg_dyn_lightbox_cancel_btn", "display"), L"block");
  show_lightbox(L"T", asked, L"X", lightbox_ok);
  EXPECT_EQ(style("#msg_dyn_lightbox_cancel_btn", "display"), L"none");
  show_lightbox(L"T", asked, L"X", 2);
  EXPECT_EQ(style("#msg_dyn_lightbox_cancel_btn", "display"), L"none") << "another kind leaves the button";

  std::int32_t answer = 7;
  EXPECT_FALSE(lightbox_result(answer, find("#msg_dyn_lightbox_text")));
  EXPECT_FALSE(lightbox_result(answer, find("#update_buttons a:not([id])")));
  EXPECT_EQ(answer, 7);
  EXPECT_TRUE(lightbox_result(answer, find("#msg_dyn_lightbox_cancel_btn")));
  EXPECT_EQ(answer, lightbox_answer_cancel);
  pages.lines.clear();
  drive::click(find("#msg_dyn_lightbox_ok_btn"));
  EXPECT_EQ(message_box_answer(), lightbox_answer_ok);
  EXPECT_EQ(pages.lines[0], "scan answer");

  // The about box: its version, and "close" asks the host's window to close.
  config::suite suite(config::suite_cfg_path());
  EXPECT_NE(drive::dump(find("#version_number")).find(narrow(suite.version())), std::string::npos);
  v.switch_to_page(L"about");
  drive::click(find("[name=close]"));
  pump_a_while();
  EXPECT_EQ(g_close_requests, 1);
  (void)v;

  // Web links open the maker's pages; the login address never reaches the log.
  platform::launch::clear_journal();
  log_capture log;
  open_url(L"Support");
  const auto opened = platform::launch::read_journal();
  ASSERT_FALSE(opened.empty());
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("Login_"), std::string::npos) << line;
  EXPECT_TRUE(log.contains("0 open url: Support"));

  EXPECT_EQ(privacy_statement_address(L"EN"), L"https://www.corvanel.example/Info_Privacy_Statement.asp");
  EXPECT_EQ(privacy_statement_address(L"en"), L"https://www.corvanel.example/Lang_en/Info_Privacy_Statement.asp");
}

// An engine that refuses every settings change: the window's commit timer tries a few times, then the change is
// dropped, the pages show the engine's settings again and the user is told.
TEST_F(main_window, a_settings_change_the_engine_keeps_refusing_is_dropped_and_the_user_told) {
  log_capture log;
  main_view& v = start();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(pump_until([&] { return current_page() == "overview" && !pages.file_sizes_shown.empty(); }));
  control("result GRV_set_engine_settings 3");
  control("journal_clear");
  av::engine_settings s = v.engine()->get_engine_settings();
  const std::int32_t stored = s.ap_max_scan_file_size;
  s.ap_max_scan_file_size = stored + 100;
  v.engine()->set_engine_settings(s, false);
  pages.file_sizes_shown.clear();

  ASSERT_TRUE(pump_until([&] { return style("#msg_dyn_lightbox_form", "display") == L"block"; }));
  EXPECT_NE(drive::dump(find("#msg_dyn_lightbox_title")).find("Your change was not saved"), std::string::npos)
      << drive::dump(find("#msg_dyn_lightbox_title"));
  EXPECT_NE(drive::dump(find("#msg_dyn_lightbox_text")).find("The scanning service refused it."), std::string::npos)
      << drive::dump(find("#msg_dyn_lightbox_text"));
  EXPECT_EQ(style("#msg_dyn_lightbox_cancel_btn", "display"), L"none");
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), 3u);
  EXPECT_EQ(v.engine()->get_engine_settings().ap_max_scan_file_size, stored);
  EXPECT_EQ(pages.file_sizes_shown, std::vector<std::int32_t>{stored});
  EXPECT_TRUE(log.contains(
      "3 the engine did not take the settings change (The engine fails the operation): the pages show the engine's "
      "own"));

  // Nothing is pending any more: a change another program makes reaches the pages.
  control("clear");
  av::engine_settings theirs = v.engine()->get_engine_settings();
  theirs.ap_max_scan_file_size = stored + 7;
  {
    engine_testing::recorder other_messages;
    av::engine other(other_messages);
    ASSERT_TRUE(other_messages.ready());
    other.set_engine_settings(theirs, true);
  }
  EXPECT_TRUE(pump_until([&] {
    return !pages.file_sizes_shown.empty() && pages.file_sizes_shown.back() == stored + 7;
  }));
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), 4u) << "the window sent nothing more";
}

TEST_F(main_window, the_tray_program_starts_with_its_path_apart_from_its_switch) {
  tray_stand_in();
  launch_update();
  cancel_update();
  const auto started = launches();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].program, config::module_folder() + L"dnproTray.exe");
  EXPECT_EQ(started[0].arguments, (std::vector<std::wstring>{L"/update"}));
  EXPECT_EQ(started[1].arguments, (std::vector<std::wstring>{L"/cancelupdate"}));
}

TEST_F(main_window, the_other_edition_flag_is_only_the_dword_one) {
  config::suite suite(config::suite_cfg_path());
  const std::wstring key = L"SOFTWARE\\" + config::company_name() + L"\\" + suite.product_id();
  platform::registry::set_elevated(true);
  replay::registry2::key k(HKEY_LOCAL_MACHINE, key, true);
  k.set_dword(L"NoOppositeProduct", 1);
  EXPECT_TRUE(read_no_opposite_product());
  k.set_dword(L"NoOppositeProduct", 2);
  EXPECT_FALSE(read_no_opposite_product());
  k.set_string(L"NoOppositeProduct", L"1");
  EXPECT_FALSE(read_no_opposite_product());
  platform::registry::set_elevated(std::nullopt);
}

TEST(system_time, converts_local_time_and_answers_minus_one_before_1970) {
  log_capture log;
  platform::testing::scoped_time_zone berlin("Europe/Berlin");
  SYSTEMTIME summer{2024, 7, 0, 15, 12, 30, 0, 0};
  EXPECT_EQ(timeTFromSystemTime(summer), 1721039400) << "12:30 summer time is 10:30 UTC";
  SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
  EXPECT_EQ(timeTFromSystemTime(epoch), -1);
  EXPECT_TRUE(log.contains("0 timeTFromSystemTime is going to return value that might be unexpected"));
}
