// The settings page inside the main window, on a machine made by setup with the scanning engine running: the
// page's clicks and edits reach the engine, the product file and the shell, and come back after a restart.
#include "ui/pages/settings_page.h"

#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/launch_journal.h>
#include <platform/message_box_journal.h>

#include <bitset>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/registry.h"
#include "foundation/util.h"
#include "engine_fixture.h"
#include "htmlayout_test.h"
#include "log_capture.h"
#include "platform/programs/setup/setup.h"
#include "ui/app/dialogs.h"
#include "ui/app/main_view.h"
#include "ui/html/htmlaux.h"
#include "ui/pages/settings_rules.h"

namespace {

namespace drive = platform::htmlayout::test;

HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

// The real pages; remembers the settings page it made.
struct keeping_factory : page_factory {
  std::unique_ptr<settings_page_controller> settings(const page_context& c) override {
    auto page = page_factory::settings(c);
    made = dynamic_cast<pages::settings_page*>(page.get());
    return page;
  }
  pages::settings_page* made = nullptr;
};

class settings_page_in_window : public engine_testing::engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::gravik::install_for_tests(machine_root());
    config::initialize(this_module());
    platform::launch::set_mode(platform::launch::mode::record_only);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"SettingsPageTestHost";
    RegisterClassExW(&wc);
    if (start_at_set_up()) start_window();
  }
  virtual bool start_at_set_up() const { return true; }
  void TearDown() override {
    if (parent) DestroyWindow(parent);
    view.reset();
    UnregisterClassW(L"SettingsPageTestHost", nullptr);
    engine_test::TearDown();
  }
  void start_window() {
    parent = CreateWindowExW(0, L"SettingsPageTestHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                             nullptr, nullptr);
    auto factory = std::make_unique<keeping_factory>();
    keeping_factory* pages = factory.get();
    view = std::make_unique<main_view>(std::move(factory), folder());
    hwnd = view->create_view(parent);
    ASSERT_NE(hwnd, nullptr);
    page = pages->made;
    ASSERT_NE(page, nullptr);
    MoveWindow(hwnd, 0, 0, 900, 700, TRUE);
    ASSERT_TRUE(pump_until([&] { return !main_view::waiting(); }));
    view->switch_to_page(L"settings");
    drive::pump(hwnd);
  }
  // The window closes (committing what is pending) and the engine's service stops; both start again.
  // As the host program closes: its window first (the main window's class can then be made again).
  void stop_window() {
    DestroyWindow(parent);
    parent = nullptr;
    view.reset();
    page = nullptr;
  }
  void restart_window_and_engine() {
    stop_window();
    ASSERT_TRUE(platform::gravik::stop_service());
    start_window();
  }
  static std::wstring folder() {
    return platform::programs::setup::program_folder(platform::programs::setup::editions()[0]);
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Lets the window run past the engine connection's debounce (a second of quiet, looked at every second), so
  // what would be sent has been.
  void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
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
  bool checked(const char* selector) {
    UINT state = 0;
    HTMLayoutGetElementState(find(selector), &state);
    return (state & STATE_CHECKED) != 0;
  }
  bool disabled(const char* selector) {
    UINT state = 0;
    HTMLayoutGetElementState(find(selector), &state);
    return (state & STATE_DISABLED) != 0;
  }
  std::wstring text_of(const char* selector) { return htmlaux::edit_get_text(find(selector)); }
  // The user leaves the box (the hour, minute and port boxes are taken then).
  void leave() { drive::focus(find("#settings-page")); }
  std::wstring attribute(const char* selector, const char* name) {
    const wchar_t* v = nullptr;
    HTMLayoutGetAttributeByName(find(selector), name, &v);
    return v ? v : L"";
  }
  void type_into(const char* selector, const wchar_t* text) {
    HELEMENT edit = find(selector);
    ASSERT_NE(edit, nullptr) << selector;
    htmlaux::edit_set_text(edit, L"");
    drive::focus(edit);
    drive::type(edit, text);
  }
  std::int32_t product_value(std::int32_t config::spyware_impl::*field, const std::wstring& path = L"") {
    config::product product(path.empty() ? config::product_cfg_path() : path);
    config::product::lock scope(product);
    const std::int32_t v = product.record().*field;
    scope.commit();
    return v;
  }
  // The engine's last request of the kind, as its journal recorded it.
  std::string last(const std::string& request) {
    const std::string j = journal();
    const std::size_t at = j.rfind(request);
    return at == std::string::npos ? std::string() : j.substr(at, j.find('\n', at) - at);
  }
  bool sent(const std::string& text) { return last("GRV_set_engine_settings").find(text) != std::string::npos; }
  bool scheduled(const std::string& text) { return last("GRV_set_schedule_settings").find(text) != std::string::npos; }
  // The extension list's rows as shown ("name" or "name*" for a chosen one, last added).
  std::vector<std::wstring> extension_rows() {
    std::vector<std::wstring> out;
    htmlaux::element table(find("#files-extensions-table"));
    for (unsigned i = 0; i < table.children_count(); ++i) {
      htmlaux::element row = table.child(i);
      const bool marked = row.get_state(STATE_CHECKED) && row.get_state(STATE_CURRENT) && row.get_state(STATE_ANCHOR);
      out.push_back(row.child(0).text() + (marked ? L"*" : L""));
    }
    return out;
  }
  HELEMENT extension_row(const std::wstring& text) {
    htmlaux::element table(find("#files-extensions-table"));
    for (unsigned i = 0; i < table.children_count(); ++i)
      if (table.child(i).child(0).text() == text) return table.child(i);
    return nullptr;
  }
  // Typed into the box and added with the button; the table shows it once the engine reports the list.
  void add_extension(const wchar_t* text) {
    type_into("#new_file_extension_text_area", text);
    drive::click(find("[name=add_new_file_extension]"));
  }
  // A key as the window receives it: what no element of the page uses goes on to the page.
  void press(UINT virtual_key) {
    SendMessageW(hwnd, WM_KEYDOWN, virtual_key, 0);
    SendMessageW(hwnd, WM_KEYUP, virtual_key, 0);
  }
  // Shift held as the window's thread sees it (its input comes through the queue).
  void hold_shift(bool down) {
    PostMessageW(hwnd, down ? WM_KEYDOWN : WM_KEYUP, VK_SHIFT, 0);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  std::wstring focused_id() {
    const wchar_t* id = nullptr;
    HELEMENT f = drive::focused(hwnd);
    if (f) HTMLayoutGetAttributeByName(f, "id", &id);
    return id ? id : L"";
  }
  void answer_message_box(bool ok) {
    drive::click(find(ok ? "#msg_dyn_lightbox_ok_btn" : "#msg_dyn_lightbox_cancel_btn"));
    drive::pump(hwnd);
  }

  HWND parent = nullptr;
  HWND hwnd = nullptr;
  std::unique_ptr<main_view> view;
  pages::settings_page* page = nullptr;
};

TEST_F(settings_page_in_window, protection_radios_and_check_boxes_reach_the_engine_and_the_product_file) {
  HELEMENT radio3 = find("#sec_settings_radio3");
  ASSERT_NE(radio3, nullptr);
  const std::size_t activations = journal_count("GRV_activate_protection");
  drive::click(radio3);
  ASSERT_TRUE(pump_until([&] { return journal_count("GRV_activate_protection") > activations; }));
  ASSERT_TRUE(pump_until([&] { return sent("is_automatic=0"); })) << "the debounced settings reach the engine";
  EXPECT_EQ(product_value(&config::spyware_impl::m_automatic_update_enabled), 0);

  const std::size_t deactivations = journal_count("GRV_deactivate_protection");
  drive::click(find("#auto_quarantine"));
  drive::click(find("#use_network_drives"));
  drive::click(find("#detect_only"));
  ASSERT_TRUE(checked("#detect_only"));
  ASSERT_TRUE(pump_until([&] { return sent("ap_detect_only=1"); })) << journal();
  EXPECT_EQ(product_value(&config::spyware_impl::m_auto_quarantine), checked("#auto_quarantine") ? 1 : 0);
  EXPECT_EQ(product_value(&config::spyware_impl::m_scan_network_drives), checked("#use_network_drives") ? 1 : 0);
  EXPECT_EQ(journal_count("GRV_deactivate_protection"), deactivations);
}

TEST_F(settings_page_in_window, a_typed_size_is_converted_and_a_foreign_radio_value_changes_nothing) {
  HELEMENT edit = find("#ap_max_file_size");
  ASSERT_NE(edit, nullptr);
  HTMLayoutSetAttributeByName(find("#ap_max_file_size_unit"), "value", L"mb");
  htmlaux::edit_set_text(edit, L"");
  drive::focus(edit);
  drive::type(edit, L"1.5");
  leave();
  ASSERT_TRUE(pump_until([&] { return sent("ap_max_scan_file_size=1536 "); })) << journal();
  EXPECT_EQ(text_of("#ap_max_file_size"), L"     1.50") << "once left, the box shows the size as it is kept";

  // A radio whose value is none of 1-4: no protection change, no settings, no update mode.
  const std::string before = journal();
  HELEMENT radio = find("#sec_settings_radio4");
  HTMLayoutSetAttributeByName(radio, "value", L"9");
  drive::click(radio);
  settle();
  const std::string after = journal();
  EXPECT_EQ(after.find("protection", before.size()), std::string::npos) << after.substr(before.size());
  EXPECT_EQ(after.find("GRV_set_engine_settings", before.size()), std::string::npos) << after.substr(before.size());
}

// Another client of the engine changes its settings or its schedule at once, as a second program would; the
// engine reports the change to every client.
void set_as_another_client(const std::function<void(av::engine_settings&)>& change) {
  engine_testing::recorder r;
  av::engine engine(r);
  ASSERT_TRUE(r.ready());
  av::engine_settings s = engine.get_engine_settings();
  change(s);
  engine.set_engine_settings(s, true);
}
void schedule_as_another_client(const std::function<void(av::schedule_settings&)>& change) {
  engine_testing::recorder r;
  av::engine engine(r);
  ASSERT_TRUE(r.ready());
  av::schedule_settings s = engine.get_schedule_settings();
  change(s);
  engine.set_schedule_settings(s, true);
}

// The engine reports its settings whenever any of its clients changes them: here another one switches
// disinfection. The page hears of it.
void report_from_another_client(pages::settings_page* page, const std::function<bool()>& pump_until_heard) {
  const bool disinfect = !page->settings().ap_try_disinfect;
  set_as_another_client([&](av::engine_settings& s) { s.ap_try_disinfect = disinfect; });
  ASSERT_TRUE(pump_until_heard()) << "the page heard the report";
  ASSERT_EQ(page->settings().ap_try_disinfect, disinfect);
}

// The size box is taken whole, when it is left: an engine report meanwhile leaves what is typed as it is, a
// text that is no size is refused with the box's hint, and a box left shows the size the engine keeps. Passing
// through the box changes nothing, even where its two decimals round the size.
TEST_F(settings_page_in_window, the_size_box_keeps_what_is_typed_and_once_left_shows_what_is_kept) {
  drive::click(find("#ap_max_file_size_unit option[value=mb]"));
  ASSERT_EQ(attribute("#ap_max_file_size_unit", "value"), L"mb");
  settle();
  const std::size_t before = journal_count("GRV_set_engine_settings");
  type_into("#ap_max_file_size", L"2");
  const bool disinfect = page->settings().ap_try_disinfect;
  report_from_another_client(
      page, [&] { return pump_until([&] { return page->settings().ap_try_disinfect != disinfect; }); });
  EXPECT_EQ(text_of("#ap_max_file_size"), L"2") << "a report leaves the box being typed in alone";
  drive::type(find("#ap_max_file_size"), L"5");
  settle();
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), before + 1) << "nothing sent while typing (one other client)";
  press(0x09);  // Tab
  ASSERT_TRUE(pump_until([&] { return sent("ap_max_scan_file_size=25600 "); })) << last("GRV_set_engine_settings");
  EXPECT_EQ(text_of("#ap_max_file_size"), L"    25.00");
  EXPECT_TRUE(page->settings().ap_try_disinfect != disinfect) << "the other client's change stays";

  // Refused texts: said while typing; once left the box shows the kept size again, and the hint stays.
  settle();
  const std::size_t sends = journal_count("GRV_set_engine_settings");
  const struct {
    const wchar_t* text;
    const wchar_t* state;
    const wchar_t* hint;
  } refused[] = {{L"", L"missing", L"A value is needed: a number of 0 or more"},
                 {L"  ", L"missing", L"A value is needed: a number of 0 or more"},
                 {L"abc", L"refused", L"Allowed: a number of 0 or more"},
                 {L"-1", L"refused", L"Allowed: a number of 0 or more"},
                 {L"2.5.1", L"refused", L"Allowed: a number of 0 or more"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(util::to_narrow(r.text));
    type_into("#ap_max_file_size", r.text);
    if (*r.text) EXPECT_EQ(attribute("#ap_max_file_size", "input-state"), r.state) << "said while typing";
    leave();
    EXPECT_EQ(text_of("#ap_max_file_size"), L"    25.00");
    EXPECT_EQ(attribute("#ap_max_file_size", "input-state"), r.state);
    EXPECT_EQ(htmlaux::element_ref(find("#ap_max_file_size_unit + .input-hint")).text(), r.hint)
        << "the hint follows the unit";
  }
  report_from_another_client(
      page, [&] { return pump_until([&] { return page->settings().ap_try_disinfect == disinfect; }); });
  EXPECT_EQ(attribute("#ap_max_file_size", "input-state"), L"refused") << "the box still says why it went back";
  type_into("#ap_max_file_size", L"3");
  EXPECT_EQ(attribute("#ap_max_file_size", "input-state"), L"") << "a fine text clears the mark";
  press(0x0D);  // Enter takes it too
  EXPECT_EQ(page->settings().ap_max_scan_file_size, 3072);
  ASSERT_TRUE(pump_until([&] { return sent("ap_max_scan_file_size=3072 "); }));
  settle();
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), sends + 2) << "the other client's, then 3 MB";

  // 3 MB shown in GB reads 0.00: tabbing through the box keeps 3 MB.
  drive::click(find("#ap_max_file_size_unit option[value=gb]"));
  ASSERT_EQ(text_of("#ap_max_file_size"), L"     0.00");
  drive::focus(find("#ap_max_file_size"));
  press(0x09);
  settle();
  EXPECT_EQ(page->settings().ap_max_scan_file_size, 3072);
  EXPECT_TRUE(sent("ap_max_scan_file_size=3072 ")) << last("GRV_set_engine_settings");
}

// Another engine client changes a value while the focus sits in its box. A box left without a change typed in it
// (Tab, Enter, a click elsewhere, a keystroke typed and deleted again) sends nothing and then shows the value
// kept now, so the other client's change stays. A text the user changed is taken, once, however the box is left.
TEST_F(settings_page_in_window, a_box_left_untouched_keeps_what_another_client_set_meanwhile) {
  drive::click(find("#use_proxy"));
  if (!checked("#enable_scheduled_scanning")) drive::click(find("#enable_scheduled_scanning"));
  drive::click(find("#ap_max_file_size_unit option[value=mb]"));
  type_into("#proxy_port", L"8080");
  leave();
  ASSERT_TRUE(pump_until([&] { return sent("proxy_port=8080 "); })) << last("GRV_set_engine_settings");
  settle();
  const auto sends = [&] {
    return journal_count("GRV_set_engine_settings") + journal_count("GRV_set_schedule_settings");
  };
  // The box has the focus when the other client's change arrives, and the page hears of it.
  const auto left_untouched = [&](const char* box, const std::function<void()>& change_elsewhere,
                                  const std::function<bool()>& heard, const std::function<void()>& leave_box) {
    const std::size_t before = sends();
    drive::focus(find(box));
    const std::wstring shown = text_of(box);
    change_elsewhere();
    ASSERT_TRUE(pump_until(heard)) << "the page heard the other client";
    EXPECT_EQ(text_of(box), shown) << "the box with the focus is not rewritten";
    leave_box();
    settle();
    EXPECT_EQ(sends(), before + 1) << "the other client's change only\n"
                                   << last("GRV_set_engine_settings") << "\n"
                                   << last("GRV_set_schedule_settings");
  };
  const auto two_digits = [](int value) {
    wchar_t text[8];
    std::swprintf(text, 8, L"%02d", value);
    return std::wstring(text);
  };

  {
    SCOPED_TRACE("size, Tab");
    left_untouched(
        "#ap_max_file_size",
        [] { set_as_another_client([](av::engine_settings& s) { s.ap_max_scan_file_size = 25600; }); },
        [&] { return page->settings().ap_max_scan_file_size == 25600; }, [&] { press(0x09); });
    EXPECT_EQ(page->settings().ap_max_scan_file_size, 25600);
    EXPECT_EQ(text_of("#ap_max_file_size"), L"    25.00") << "once left, the box shows what is kept";
  }
  {
    SCOPED_TRACE("size, a digit typed and deleted again, Enter");
    left_untouched(
        "#ap_max_file_size",
        [] { set_as_another_client([](av::engine_settings& s) { s.ap_max_scan_file_size = 10240; }); },
        [&] { return page->settings().ap_max_scan_file_size == 10240; },
        [&] {
          drive::type(find("#ap_max_file_size"), L"5");
          drive::key(find("#ap_max_file_size"), 0x08);  // Backspace
          press(0x0D);
        });
    EXPECT_EQ(page->settings().ap_max_scan_file_size, 10240);
    EXPECT_EQ(text_of("#ap_max_file_size"), L"    10.00");
  }
  {
    SCOPED_TRACE("port, Enter, then Tab");
    left_untouched(
        "#proxy_port", [] { set_as_another_client([](av::engine_settings& s) { s.upd_s.proxy_port = 3128; }); },
        [&] { return page->settings().upd_s.proxy_port == 3128; },
        [&] {
          press(0x0D);
          press(0x09);
        });
    EXPECT_EQ(page->settings().upd_s.proxy_port, 3128);
    EXPECT_EQ(text_of("#proxy_port"), L"3128");
  }
  // Another time: another hour and another minute, each box left untouched.
  std::int64_t elsewhere = -1;
  const auto move_time = [&] {
    schedule_as_another_client([&](av::schedule_settings& s) {
      const auto at = pages::local_hour_minute(s.time);
      ASSERT_TRUE(at.has_value());
      const auto hour = pages::with_local_hour(s.time, (at->first + 5) % 24);
      ASSERT_TRUE(hour.has_value());
      const auto moved = pages::with_local_minute(*hour, (at->second + 17) % 60);
      ASSERT_TRUE(moved.has_value());
      s.time = elsewhere = *moved;
    });
  };
  const auto shows_elsewhere = [&] {
    const auto at = pages::local_hour_minute(elsewhere);
    return page->schedule().time == elsewhere && text_of("#sheduled_scan_hours") == two_digits(at->first) &&
           text_of("#sheduled_scan_minutes") == two_digits(at->second);
  };
  {
    SCOPED_TRACE("hour, its last digit deleted and typed again, a click elsewhere");
    left_untouched(
        "#sheduled_scan_hours", move_time, [&] { return page->schedule().time == elsewhere; },
        [&] {
          const std::wstring digit = text_of("#sheduled_scan_hours").substr(1);
          drive::key(find("#sheduled_scan_hours"), 0x08);
          drive::type(find("#sheduled_scan_hours"), digit);
          drive::click(find("#proxy_settings"));  // no control there
        });
    EXPECT_TRUE(shows_elsewhere()) << util::to_narrow(text_of("#sheduled_scan_hours"));
  }
  {
    SCOPED_TRACE("minute, Tab");
    left_untouched(
        "#sheduled_scan_minutes", move_time, [&] { return page->schedule().time == elsewhere; }, [&] { press(0x09); });
    EXPECT_TRUE(shows_elsewhere()) << util::to_narrow(text_of("#sheduled_scan_minutes"));
  }

  // A port the user typed while the other client changed it is the user's, sent once: leaving after Enter
  // sends nothing more.
  drive::focus(find("#proxy_port"));
  set_as_another_client([](av::engine_settings& s) { s.upd_s.proxy_port = 3129; });
  ASSERT_TRUE(pump_until([&] { return page->settings().upd_s.proxy_port == 3129; }));
  for (int i = 0; i < 4; ++i) drive::key(find("#proxy_port"), 0x08);
  drive::type(find("#proxy_port"), L"8081");
  press(0x0D);
  ASSERT_TRUE(pump_until([&] { return sent("proxy_port=8081 "); })) << last("GRV_set_engine_settings");
  settle();
  const std::size_t taken = sends();
  press(0x09);
  settle();
  EXPECT_EQ(sends(), taken) << "sent once";
  EXPECT_EQ(page->settings().upd_s.proxy_port, 8081);
}

// What the user sets on the page is the engine's (or the product file's) and shows again in a new window
// after the engine's service was restarted too. The proxy password is never in a log line (the process log).
TEST_F(settings_page_in_window, every_change_survives_a_restart_of_the_window_and_of_the_engine_service) {
  log_capture log;
  drive::click(find("#use_proxy"));
  type_into("#proxy_host", L"proxy.example");
  type_into("#proxy_port", L"8080");
  type_into("#proxy_user", L"me");
  type_into("#proxy_pass", L"s3cret-pw");
  drive::click(find("#detect_only"));
  drive::click(find("#heu_level option[value=high]"));
  drive::click(find("#settings_dont_use_exts"));
  ASSERT_TRUE(pump_until([&] { return page->settings().use_extensions && !disabled("#files-extensions-buttons"); }));
  add_extension(L"Xyz");
  if (!checked("#enable_scheduled_scanning")) drive::click(find("#enable_scheduled_scanning"));
  drive::click(find("#scheduled_scan_day_1"));
  drive::click(find("#scheduled_scan_quick"));
  type_into("#sheduled_scan_hours", L"07");
  type_into("#sheduled_scan_minutes", L"30");
  leave();
  ASSERT_TRUE(pump_until([&] {
    return sent("proxy_port=8080") && sent("proxy_password=<set>") && sent("ap_detect_only=1") &&
           sent("ap_heu_level=2") && sent("\"Xyz\"") && scheduled("enabled=1") && scheduled("C:\\\\");
  })) << journal();
  settle();
  for (const auto& line : log.lines()) ASSERT_EQ(line.find("s3cret"), std::string::npos) << line;

  restart_window_and_engine();
  ASSERT_TRUE(pump_until([&] { return page->settings().upd_s.proxy_port == 8080; }));
  EXPECT_TRUE(checked("#use_proxy"));
  EXPECT_EQ(text_of("#proxy_host"), L"proxy.example");
  EXPECT_EQ(text_of("#proxy_port"), L"8080");
  EXPECT_EQ(text_of("#proxy_user"), L"me");
  EXPECT_EQ(page->settings().upd_s.proxy_password, L"s3cret-pw");
  EXPECT_TRUE(checked("#detect_only"));
  EXPECT_EQ(attribute("#heu_level", "value"), L"high");
  EXPECT_NE(extension_row(L"xyz"), nullptr);
  EXPECT_TRUE(checked("#settings_dont_use_exts"));
  ASSERT_TRUE(pump_until([&] { return page->schedule().enabled; }));
  EXPECT_TRUE(checked("#enable_scheduled_scanning"));
  EXPECT_TRUE(checked("#scheduled_scan_day_1"));
  EXPECT_TRUE(checked("#scheduled_scan_quick"));
  EXPECT_FALSE(checked("#scheduled_scan_full"));
  EXPECT_EQ(text_of("#sheduled_scan_hours"), L"07");
  EXPECT_EQ(text_of("#sheduled_scan_minutes"), L"30");
  for (const auto& line : log.lines()) ASSERT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// Impossible ports and times never reach the engine: a refused keystroke leaves the box as it was and marks it
// with what it takes; a box is taken only whole, when the user leaves it, and an emptied one sends nothing and
// shows the stored value again.
TEST_F(settings_page_in_window, an_impossible_port_or_time_is_refused_on_the_page) {
  drive::click(find("#use_proxy"));
  if (!checked("#enable_scheduled_scanning")) drive::click(find("#enable_scheduled_scanning"));
  settle();
  const std::size_t before_typing = journal_count("GRV_set_engine_settings");
  type_into("#proxy_port", L"99999");
  EXPECT_EQ(text_of("#proxy_port"), L"9999") << "the fifth digit would pass 65535";
  EXPECT_EQ(attribute("#proxy_port", "input-state"), L"refused");
  EXPECT_EQ(htmlaux::element_ref(find("#proxy_port + .input-hint")).text(), L"Allowed: 1 to 65535");
  settle();  // the engine's reports meanwhile leave the box being typed in as it is
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), before_typing) << "nothing while the box is being typed in";
  EXPECT_EQ(text_of("#proxy_port"), L"9999");
  type_into("#sheduled_scan_hours", L"25");
  EXPECT_EQ(text_of("#sheduled_scan_hours"), L"2");
  EXPECT_EQ(attribute("#sheduled_scan_hours", "input-state"), L"refused");
  type_into("#sheduled_scan_minutes", L"61");
  EXPECT_EQ(text_of("#sheduled_scan_minutes"), L"6");
  leave();
  EXPECT_TRUE(pump_until([&] { return sent("proxy_port=9999"); })) << last("GRV_set_engine_settings");
  EXPECT_FALSE(sent("proxy_port=9 ")) << last("GRV_set_engine_settings");
  settle();
  const auto hour_minute = [&] {
    const std::time_t t = static_cast<std::time_t>(page->schedule().time);
    std::tm local{};
    localtime_r(&t, &local);
    return std::make_pair(local.tm_hour, local.tm_min);
  };
  EXPECT_EQ(hour_minute(), std::make_pair(2, 6));

  // A port of 0 is no port, an emptied hour no hour: nothing is sent, and the boxes say why.
  const std::size_t sends = journal_count("GRV_set_engine_settings");
  const std::size_t schedules = journal_count("GRV_set_schedule_settings");
  type_into("#proxy_port", L"0");
  leave();
  type_into("#sheduled_scan_hours", L"");
  leave();
  settle();
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), sends);
  EXPECT_EQ(journal_count("GRV_set_schedule_settings"), schedules);
  EXPECT_EQ(page->settings().upd_s.proxy_port, 9999);
  EXPECT_EQ(hour_minute(), std::make_pair(2, 6));
  EXPECT_EQ(attribute("#proxy_port", "input-state"), L"refused");
  EXPECT_EQ(text_of("#proxy_port"), L"9999") << "a box left shows what is stored";
  EXPECT_EQ(attribute("#sheduled_scan_hours", "input-state"), L"missing");
  EXPECT_EQ(text_of("#sheduled_scan_hours"), L"02");
  EXPECT_EQ(htmlaux::element_ref(find("#sheduled_scan_hours + .input-hint")).text(), L"A value is needed: 0 to 23");
  type_into("#sheduled_scan_hours", L"7");
  EXPECT_EQ(attribute("#sheduled_scan_hours", "input-state"), L"") << "a fine text clears the mark";
}

// Game mode ends with scheduled scanning as the user had it; the other edition's file follows when it exists,
// and a missing other edition never stops the schedule's change.
TEST_F(settings_page_in_window, game_mode_puts_scheduled_scanning_back_as_it_was) {
  for (const bool scheduling : {false, true}) {
    SCOPED_TRACE(scheduling ? "scheduling on" : "scheduling off");
    if (checked("#enable_scheduled_scanning") != scheduling) drive::click(find("#enable_scheduled_scanning"));
    drive::click(find("#game_mode"));
    ASSERT_TRUE(checked("#game_mode"));
    ASSERT_TRUE(pump_until([&] { return scheduled("enabled=0"); })) << last("GRV_set_schedule_settings");
    EXPECT_EQ(product_value(&config::spyware_impl::m_game_mode), 1);
    config::product other;
    EXPECT_EQ(product_value(&config::spyware_impl::m_game_mode, other.path()), 1);
    drive::click(find("#game_mode"));
    ASSERT_TRUE(pump_until([&] { return scheduled(scheduling ? "enabled=1" : "enabled=0"); }));
    settle();
    EXPECT_TRUE(scheduled(scheduling ? "enabled=1" : "enabled=0")) << last("GRV_set_schedule_settings");
    EXPECT_EQ(product_value(&config::spyware_impl::m_game_mode), 0);
  }

  // No other edition: its file is "nul", never written; the own file and the schedule still change.
  {
    config::product_sys sys(config::product_sys_cfg_path());
    config::product_sys::lock scope(sys);
    sys.record().m_suite_opposite_file_name.clear();
    scope.commit();
  }
  drive::click(find("#game_mode"));
  ASSERT_TRUE(pump_until([&] { return scheduled("enabled=0"); }));
  EXPECT_EQ(product_value(&config::spyware_impl::m_game_mode), 1);
  EXPECT_FALSE(std::filesystem::exists("nul"));
}

TEST_F(settings_page_in_window, restoring_the_defaults_twice_asks_twice_and_switches_network_drives_and_game_mode_off) {
  for (int round = 0; round < 2; ++round) {
    {
      config::product product(config::product_cfg_path());
      config::product::lock scope(product);
      product.record().m_scan_network_drives = 1;
      product.record().m_game_mode = 1;
      scope.commit();
    }
    const std::size_t before = journal_count("GRV_set_engine_settings");
    drive::click(find("[name=default_settings]"));
    ASSERT_TRUE(pump_until([&] { return journal_count("GRV_set_engine_settings") > before; }));
    EXPECT_EQ(product_value(&config::spyware_impl::m_scan_network_drives), 0);
    EXPECT_EQ(product_value(&config::spyware_impl::m_game_mode), 0);
  }
  EXPECT_TRUE(sent("ap_max_scan_file_size=61440"));
}

// The selector lists every language by its English name; choosing another one changes the window's language
// and the product file's, choosing the current one changes nothing.
TEST_F(settings_page_in_window, the_language_selector_lists_the_languages_and_changes_the_language) {
  stop_window();
  write_file(
      folder() + L"Languages\\Language_DE.xml",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n<string id=\"File_Languagename\">Deutsch</string>\n"
      "<string id=\"File_Languagename_EN\">German</string>\n<string id=\"SETTINGS_TITLE\">Einstellungen</string>\n"
      "</strings>\n");
  start_window();
  std::vector<std::wstring> shown;
  htmlaux::element list = htmlaux::element_ref(find("#lang_select_container"));
  for (unsigned i = 0; i < list.children_count(); ++i) shown.push_back(list.child(i).text());
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"English (English)", L"German (Deutsch)"}));
  EXPECT_EQ(attribute("#lang_select", "value"), L"EN");

  // Every applied language tells the tray program to translate itself.
  const auto translations = [] {
    std::size_t n = 0;
    for (const auto& r : platform::launch::read_journal())
      for (const auto& a : r.arguments) n += a == L"/translate";
    return n;
  };
  settle();
  // (A window start re-applies the stored language and tells the tray, when one is installed: none is here.)
  const std::size_t before = translations();
  drive::click(find("#lang_select_container li[value=EN]"));
  settle();
  EXPECT_EQ(translations(), before) << "nothing posted for the current language";
  EXPECT_EQ(view->words().current_code(), L"EN");

  drive::click(find("#lang_select_container li[value=DE]"));
  ASSERT_TRUE(pump_until([&] { return view->words().current_code() == L"DE"; }));
  EXPECT_EQ(config::product(config::product_cfg_path()).language(), L"DE");
  EXPECT_EQ(htmlaux::element_ref(find("#settings-page h1")).text(), L"Einstellungen");
}

// The service logs: newest first, the services' own logs never offered for deletion, a deletion only of what
// the confirmed question named, opening through the shell only for a plain log name of the folder.
TEST_F(settings_page_in_window, service_logs_are_listed_opened_and_deleted_and_nothing_leaves_the_log_folder) {
  const std::wstring logs = L"C:\\ProgramData\\Corvanel\\Logs\\";
  write_file(logs + L"old.log", "old");
  write_file(logs + L"new.log", "new");
  write_file(logs + L"WatchService.log", "watch");
  write_file(logs + L"notes.txt", "not a log");
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(host(logs + L"old.log"), now - std::chrono::hours(2));
  std::filesystem::last_write_time(host(logs + L"new.log"), now - std::chrono::hours(1));
  std::filesystem::last_write_time(host(logs + L"WatchService.log"), now - std::chrono::hours(3));
  drive::click(find("[name=refresh_log_folder]"));
  std::vector<std::wstring> rows;
  for (const auto& e : page->log_files().entries()) rows.push_back(e.name);
  const auto at = [&](const wchar_t* name) { return std::find(rows.begin(), rows.end(), name) - rows.begin(); };
  ASSERT_LT(at(L"new.log"), at(L"old.log"));
  ASSERT_LT(at(L"old.log"), at(L"WatchService.log"));
  EXPECT_EQ(at(L"notes.txt"), static_cast<std::ptrdiff_t>(rows.size()));
  EXPECT_EQ(find("#log-file-table option#old\\.log"), nullptr) << "names are no ids";

  // A protected log: the delete button is disabled, Delete only says why.
  drive::click(find("#log-file-table option[unique_name=\"WatchService.log\"]"));
  EXPECT_TRUE(disabled("#delete_selected_log_btn"));
  const std::uint64_t questions = lightbox_serial();
  page->on_key_down(0x2E);
  EXPECT_EQ(lightbox_serial(), questions + 1);
  EXPECT_EQ(htmlaux::element_ref(find("#msg_dyn_lightbox_text")).text(),
            L"File WatchService.log can not be deleted. It is being used by scanning service.");
  answer_message_box(true);
  EXPECT_TRUE(exists(logs + L"WatchService.log"));

  // Cancel deletes nothing; OK deletes the one named, and the list follows.
  drive::click(find("#log-file-table option[unique_name=\"old.log\"]"));
  EXPECT_FALSE(disabled("#delete_selected_log_btn"));
  drive::click(find("#delete_selected_log_btn"));
  answer_message_box(false);
  settle();
  EXPECT_TRUE(exists(logs + L"old.log"));
  drive::click(find("#delete_selected_log_btn"));
  drive::click(find("#log-file-table option[unique_name=\"new.log\"]"));  // a later choice is no answer
  answer_message_box(true);
  ASSERT_TRUE(pump_until([&] { return !exists(logs + L"old.log") && page->removals_waited_for().empty(); }));
  EXPECT_TRUE(exists(logs + L"new.log"));
  EXPECT_EQ(find("#log-file-table option[unique_name=\"old.log\"]"), nullptr);

  // Opening: the shell gets the log of the folder; a row whose name would leave the folder opens nothing.
  platform::launch::clear_journal();
  drive::double_click(find("#log-file-table option[unique_name=\"new.log\"]"));
  auto journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, "document");
  EXPECT_EQ(journal[0].program, logs + L"new.log");
  HELEMENT row = find("#log-file-table option[unique_name=\"new.log\"]");
  HTMLayoutSetAttributeByName(row, "unique_name", L"..\\..\\..\\Windows\\win.ini");
  drive::double_click(row);
  EXPECT_EQ(platform::launch::read_journal().size(), 1u);
  EXPECT_EQ(htmlaux::element_ref(find("#msg_dyn_lightbox_title")).text(), L"Open Log File");
  answer_message_box(true);
  drive::click(find("[name=delete_selected_log]"));
  answer_message_box(true);
  settle();
  EXPECT_TRUE(exists(logs + L"new.log"));

  // The folder itself.
  drive::click(find("[name=go_to_log_folder]"));
  journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].program, L"C:\\ProgramData\\Corvanel\\Logs");
}

// The links of the page come to it flagged as handled by the window (which takes every link first), and they
// still act: "show_logs" opens the folder, "Cancel update" asks the tray to cancel. A log folder that cannot be
// told gets the reason, not a generic text.
TEST_F(settings_page_in_window, links_act_and_a_log_folder_that_cannot_be_told_says_why) {
  platform::launch::clear_journal();
  drive::click(find("[name=show_logs]"));
  auto journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].program, L"C:\\ProgramData\\Corvanel\\Logs");

  // "Cancel update" is there only while an update runs, here and on the overview.
  const auto shown = [&](const char* id) {
    const wchar_t* display = nullptr;
    HTMLayoutGetStyleAttribute(find(id), "display", &display);
    return std::wstring(display ? display : L"") != L"none";
  };
  EXPECT_FALSE(shown("#settings_cancel_update"));
  EXPECT_FALSE(shown("#overview_cancel_update"));
  view->on_update_state(av::update_downloading);
  const auto tray = host(config::module_folder() + L"dnproTray.exe");  // beside the tests' library
  if (!std::filesystem::exists(tray)) {
    std::ofstream(tray) << "";
    std::filesystem::permissions(tray, std::filesystem::perms(0755));
  }
  EXPECT_TRUE(shown("#settings_cancel_update"));
  EXPECT_TRUE(shown("#overview_cancel_update"));
  drive::click(find("#settings_cancel_update"));
  journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 2u);
  ASSERT_FALSE(journal[1].arguments.empty());
  EXPECT_EQ(journal[1].arguments.back(), L"/cancelupdate");
  EXPECT_EQ(journal[1].program, config::module_folder() + L"dnproTray.exe");
  view->on_update_state(av::update_cancelled);
  EXPECT_FALSE(shown("#settings_cancel_update"));

  const std::pair<std::function<void(replay::registry2::key&)>, std::wstring> broken[] = {
      {[](replay::registry2::key& k) { RegDeleteValueW(k.handle(), L"Company"); },
       L"Unable to determine log folder path. Registry error: "},
      {[](replay::registry2::key& k) { k.set_string(L"Company", L"..\\Windows"); },
       L"Unable to determine log folder path. Registry error: the company name is no folder name: ..\\Windows"}};
  for (const auto& [breaking, text] : broken) {
    replay::registry2::key brand(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand", true);
    breaking(brand);
    drive::click(find("[name=go_to_log_folder]"));
    EXPECT_EQ(htmlaux::element_ref(find("#msg_dyn_lightbox_text")).text().rfind(text, 0), 0u)
        << util::to_narrow(htmlaux::element_ref(find("#msg_dyn_lightbox_text")).text());
    answer_message_box(true);
  }
  EXPECT_EQ(platform::launch::read_journal().size(), 2u) << "nothing opened";
}

// The extension list keeps entries as the user typed them (duplicates too) in the engine's order, each change
// sent at once; the table shows each entry lower-cased with its file type, the one added last chosen. A removal
// asks first and removes the first entry of each chosen row, whatever its case.
TEST_F(settings_page_in_window, the_extension_list_keeps_entries_as_typed_and_removes_them_after_asking) {
  drive::click(find("#settings_dont_use_exts"));
  ASSERT_TRUE(pump_until([&] { return sent("use_extensions=1"); })) << "sent at once";
  ASSERT_TRUE(pump_until([&] { return !disabled("#files-extensions-buttons"); }));
  const std::vector<std::wstring> before = page->settings().extensions;
  const std::size_t sends = journal_count("GRV_set_engine_settings");
  add_extension(L"");
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), sends) << "an empty text sends nothing";
  add_extension(L" \t ");
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), sends) << "nor do blanks";
  EXPECT_EQ(attribute("#new_file_extension_text_area", "input-state"), L"missing");
  EXPECT_EQ(htmlaux::element_ref(find("[name=remove_file_extension] + .input-hint")).text(),
            L"A value is needed: a file extension, such as exe");
  add_extension(L" Exe\t");  // the blanks around it would keep it from ever matching a file
  EXPECT_EQ(attribute("#new_file_extension_text_area", "input-state"), L"");
  type_into("#new_file_extension_text_area", L"Exe");
  press(0x0D);  // Enter in the box adds too
  EXPECT_EQ(text_of("#new_file_extension_text_area"), L"");
  add_extension(L"detect_only");
  std::vector<std::wstring> expected = before;
  for (const wchar_t* e : {L"Exe", L"Exe", L"detect_only"}) expected.push_back(e);
  EXPECT_EQ(page->settings().extensions, expected);
  EXPECT_GE(journal_count("GRV_set_engine_settings"), sends + 3) << "each sent at once";
  ASSERT_TRUE(pump_until([&] { return extension_row(L"detect_only") != nullptr; }));
  const auto rows = extension_rows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), L"exe"), 2) << "both rows of the entry, the last added is another";
  EXPECT_EQ(rows.back(), L"detect_only*");
  htmlaux::element row(extension_row(L"exe"));
  EXPECT_EQ(row.attribute("class"), L"contextmenu_filetypelist");
  EXPECT_EQ(row.attribute("unique_name"), L"exe");
  EXPECT_EQ(row.attribute("title"), L"Application");
  EXPECT_EQ(row.child(1).text(), L"Application");
  EXPECT_NE(find("input#detect_only"), nullptr) << "an extension named like a control shadows none";
  drive::click(find("#detect_only"));
  ASSERT_TRUE(pump_until([&] { return sent("ap_detect_only=1"); }));

  // Remove: Cancel keeps the list; OK removes the first entry of the chosen row (typed "Exe", shown "exe").
  drive::click(extension_row(L"exe"));
  drive::click(find("[name=remove_file_extension]"));
  answer_message_box(false);
  EXPECT_EQ(page->settings().extensions, expected);
  drive::click(find("[name=remove_file_extension]"));
  answer_message_box(true);
  expected.erase(std::find(expected.begin(), expected.end(), L"Exe"));
  EXPECT_EQ(page->settings().extensions, expected);
  ASSERT_TRUE(pump_until([&] { return extension_rows().size() == expected.size(); }));
  // The row's context menu asks the same question.
  drive::click(extension_row(L"exe"));
  page->on_context_menu(find("[name=remove_sel_extension_ctx_menu]"));
  answer_message_box(true);
  expected.erase(std::find(expected.begin(), expected.end(), L"Exe"));
  EXPECT_EQ(page->settings().extensions, expected);
  EXPECT_TRUE(page->settings().ap_detect_only) << "a change made after the list was shown stays";

  drive::click(find("#settings_use_exts"));
  EXPECT_FALSE(disabled("#files-extensions-table")) << "enabled until the engine reports";
  ASSERT_TRUE(pump_until([&] { return sent("use_extensions=0"); })) << "sent at once";
  ASSERT_TRUE(pump_until([&] { return disabled("#files-extensions-buttons"); }));
}

// A right press on a row chooses it before its context menu opens: "Remove" there removes that row, not the
// one chosen before.
TEST_F(settings_page_in_window, the_context_menu_of_an_extension_row_acts_on_that_row) {
  drive::click(find("#settings_dont_use_exts"));
  ASSERT_TRUE(pump_until([&] { return !disabled("#files-extensions-buttons"); }));
  add_extension(L"aaa");
  add_extension(L"bbb");
  ASSERT_TRUE(pump_until([&] { return extension_row(L"bbb") != nullptr; }));
  drive::click(extension_row(L"aaa"));
  drive::right_click(extension_row(L"bbb"));
  ASSERT_TRUE(htmlaux::element_ref(find("#extension_menu")).visible());
  drive::click(find("[name=remove_sel_extension_ctx_menu]"));
  answer_message_box(true);
  const auto& list = page->settings().extensions;
  EXPECT_EQ(std::count(list.begin(), list.end(), L"bbb"), 0) << "the row under the press is removed";
  EXPECT_EQ(std::count(list.begin(), list.end(), L"aaa"), 1) << "the row chosen before stays";
}

// A double click opens the chosen logs only from the log list: on an extension row or in a drop-down list
// it opens nothing, even with a log still chosen.
TEST_F(settings_page_in_window, a_double_click_opens_a_log_only_from_the_log_list) {
  write_file(L"C:\\ProgramData\\Corvanel\\Logs\\update.log", "update");
  drive::click(find("[name=refresh_log_folder]"));
  drive::click(find("#log-file-table option[unique_name=\"update.log\"]"));
  drive::click(find("#settings_dont_use_exts"));
  ASSERT_TRUE(pump_until([&] { return !disabled("#files-extensions-buttons"); }));
  add_extension(L"js");
  ASSERT_TRUE(pump_until([&] { return extension_row(L"js") != nullptr; }));
  platform::launch::clear_journal();
  drive::double_click(extension_row(L"js"));
  drive::double_click(find("#heu_level option[value=normal]"));
  drive::double_click(find("#ap_max_file_size_unit option[value=mb]"));
  EXPECT_TRUE(platform::launch::read_journal().empty()) << "nothing opened";
  drive::double_click(find("#log-file-table option[unique_name=\"update.log\"]"));
  EXPECT_EQ(platform::launch::read_journal().size(), 1u) << "a double click on a log opens it";
}

// With nothing chosen in the list, removing asks nothing.
TEST_F(settings_page_in_window, removing_with_no_chosen_extension_asks_nothing) {
  const std::uint64_t questions = lightbox_serial();
  drive::click(find("[name=remove_file_extension]"));
  EXPECT_EQ(lightbox_serial(), questions);
}

// Delete and Enter act on the service logs only while the focus is in their list: in a box or in the extension
// list they leave the logs alone, even with a log still chosen.
TEST_F(settings_page_in_window, delete_and_enter_act_on_the_logs_only_from_their_list) {
  write_file(L"C:\\ProgramData\\Corvanel\\Logs\\update.log", "update");
  drive::click(find("[name=refresh_log_folder]"));
  drive::click(find("#log-file-table option[unique_name=\"update.log\"]"));
  drive::click(find("#use_proxy"));
  drive::click(find("#settings_dont_use_exts"));
  ASSERT_TRUE(pump_until([&] { return !disabled("#files-extensions-buttons"); }));
  add_extension(L"js");
  ASSERT_TRUE(pump_until([&] { return extension_row(L"js") != nullptr; }));
  platform::launch::clear_journal();
  const std::uint64_t questions = lightbox_serial();
  for (const char* box : {"#proxy_host", "#proxy_port", "#proxy_user", "#proxy_pass", "#ap_max_file_size",
                          "#sheduled_scan_hours", "#new_file_extension_text_area"}) {
    SCOPED_TRACE(box);
    drive::focus(find(box));
    press(0x0D);
    press(0x2E);
  }
  drive::click(extension_row(L"js"));
  press(0x2E);
  press(0x0D);
  EXPECT_EQ(lightbox_serial(), questions) << "no question";
  EXPECT_TRUE(platform::launch::read_journal().empty()) << "nothing opened";
  EXPECT_EQ(std::count(page->settings().extensions.begin(), page->settings().extensions.end(), L"js"), 1);

  drive::click(find("#log-file-table option[unique_name=\"update.log\"]"));
  press(0x0D);
  EXPECT_EQ(platform::launch::read_journal().size(), 1u) << "Enter in the log list opens the log";
  press(0x2E);
  EXPECT_EQ(lightbox_serial(), questions + 1) << "Delete in the log list asks";
  answer_message_box(false);
}

// A typed time or port is taken on every way of leaving its box: Tab, Shift+Tab, a click elsewhere, another page
// of the window, closing the window. A box left with an impossible value shows the stored one again, with the
// range it takes.
TEST_F(settings_page_in_window, a_typed_value_is_taken_on_every_way_of_leaving_its_box) {
  drive::click(find("#use_proxy"));
  if (!checked("#enable_scheduled_scanning")) drive::click(find("#enable_scheduled_scanning"));
  settle();
  const auto minute = [&] {
    const std::time_t t = static_cast<std::time_t>(page->schedule().time);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_min;
  };
  type_into("#sheduled_scan_minutes", L"30");
  press(0x09);  // Tab
  EXPECT_EQ(focused_id(), L"use_proxy") << "Tab leaves the box for the next control";
  EXPECT_EQ(minute(), 30);
  type_into("#sheduled_scan_minutes", L"31");
  hold_shift(true);
  press(0x09);
  hold_shift(false);
  EXPECT_EQ(focused_id(), L"sheduled_scan_hours") << "Shift+Tab goes back";
  EXPECT_EQ(minute(), 31);
  type_into("#sheduled_scan_minutes", L"32");
  drive::click(find("#proxy_settings"));  // no control there
  EXPECT_EQ(minute(), 32);
  type_into("#sheduled_scan_minutes", L"33");
  view->switch_to_page(L"overview");
  drive::pump(hwnd);
  EXPECT_EQ(minute(), 33);
  view->switch_to_page(L"settings");
  drive::pump(hwnd);

  // Refused when left: the box shows the stored value again, and says what it takes.
  type_into("#proxy_port", L"8080");
  press(0x09);
  EXPECT_EQ(page->settings().upd_s.proxy_port, 8080);
  type_into("#proxy_port", L"0");
  EXPECT_EQ(attribute("#proxy_port", "input-state"), L"refused") << "said while typing";
  EXPECT_EQ(htmlaux::element_ref(find("#proxy_port + .input-hint")).text(), L"Allowed: 1 to 65535");
  press(0x09);
  EXPECT_EQ(text_of("#proxy_port"), L"8080");
  EXPECT_EQ(attribute("#proxy_port", "input-state"), L"refused");
  EXPECT_EQ(page->settings().upd_s.proxy_port, 8080);
  type_into("#sheduled_scan_minutes", L"");
  press(0x09);
  EXPECT_EQ(text_of("#sheduled_scan_minutes"), L"33");
  EXPECT_EQ(htmlaux::element_ref(find("#sheduled_scan_minutes + .input-hint")).text(), L"A value is needed: 0 to 59");
  EXPECT_EQ(minute(), 33);

  // Closing the window takes what the box shows.
  type_into("#sheduled_scan_minutes", L"34");
  stop_window();
  const auto sent_minute = [&] {
    const std::string line = last("GRV_set_schedule_settings");
    const std::size_t at = line.find(" time=");
    if (at == std::string::npos) return -1;
    const std::time_t t = static_cast<std::time_t>(std::stoll(line.substr(at + 6)));
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_min;
  };
  EXPECT_TRUE(pump_until([&] { return sent_minute() == 34; })) << last("GRV_set_schedule_settings");
}

// The tip comes from the edition's tip file: its text is shown as text, its link only when it is a web address.
TEST_F(settings_page_in_window, the_tip_of_the_day_is_text_and_links_only_to_the_web) {
  for (const bool web : {false, true}) {
    SCOPED_TRACE(web ? "web link" : "program link");
    stop_window();
    write_file(config::common_data_folder() + L"Tips\\TipofDay_EN.xml",
               std::string("<tips><tip no=\"1\"><Text>&lt;b&gt;Bold&lt;/b&gt; &amp; safe</Text><URL>") +
                   (web ? "https://www.corvanel.example/tip" : "file:///C:/Windows/System32/calc.exe") +
                   "</URL></tip></tips>");
    start_window();
    HELEMENT text = find("[key=quick_tip_text]");
    ASSERT_TRUE(pump_until([&] { return htmlaux::element_ref(text).text() == L"<b>Bold</b> & safe"; }))
        << drive::dump(text);
    EXPECT_EQ(htmlaux::element_ref(text).find_first("b"), nullptr);
    const wchar_t* display = nullptr;
    HTMLayoutGetStyleAttribute(find("#quick_tip_url"), "display", &display);
    EXPECT_EQ(std::wstring(display ? display : L""), web ? L"block" : L"none");
    if (web) {
      EXPECT_EQ(attribute("#quick_tip_url", "href"), L"https://www.corvanel.example/tip");
    }
  }
}

// The engine's schedule as another client sets it (the window, when open, hears of it).
class settings_page_first_schedule : public settings_page_in_window {
 protected:
  bool start_at_set_up() const override { return false; }
  void set_schedule(bool enabled, std::uint32_t weekdays) {
    engine_testing::recorder r;
    av::engine engine(r);
    ASSERT_TRUE(r.ready());
    av::schedule_settings s = engine.get_schedule_settings();
    s.enabled = enabled;
    s.weekdays = std::bitset<7>(weekdays);
    s.time = 1781200000;
    engine.set_schedule_settings(s, true);
  }
};

// An enabled schedule without a day cannot run: the first one the process sees is switched off, once.
TEST_F(settings_page_first_schedule, an_enabled_schedule_without_days_is_switched_off_once) {
  set_schedule(true, 0);
  const std::size_t before = journal_count("GRV_set_schedule_settings");
  start_window();
  ASSERT_TRUE(pump_until([&] { return journal_count("GRV_set_schedule_settings") > before; }));
  settle();
  EXPECT_TRUE(scheduled("enabled=0")) << last("GRV_set_schedule_settings");
  EXPECT_FALSE(checked("#enable_scheduled_scanning"));

  const std::size_t sent_by_page = journal_count("GRV_set_schedule_settings") + 1;  // the one set below
  set_schedule(true, 0);
  ASSERT_TRUE(pump_until([&] { return page->schedule().enabled; }));
  settle();
  EXPECT_EQ(journal_count("GRV_set_schedule_settings"), sent_by_page) << "a later one is only shown";
  EXPECT_TRUE(checked("#enable_scheduled_scanning"));
}

}  // namespace
