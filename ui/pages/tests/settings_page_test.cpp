// The settings page inside the main window, on a machine made by setup with the scanning engine running: the
// page's clicks and edits reach the engine and the product file.
#include "ui/pages/settings_page.h"

#include <gtest/gtest.h>
#include <platform/launch_journal.h>
#include <platform/message_box_journal.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "engine_fixture.h"
#include "htmlayout_test.h"
#include "log_capture.h"
#include "platform/programs/setup/setup.h"
#include "ui/app/main_view.h"
#include "ui/html/htmlaux.h"

namespace {

namespace drive = platform::htmlayout::test;

HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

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
    parent = CreateWindowExW(0, L"SettingsPageTestHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                             nullptr, nullptr);
    const auto folder = platform::programs::setup::program_folder(platform::programs::setup::editions()[0]);
    view = std::make_unique<main_view>(std::make_unique<page_factory>(), folder);
    hwnd = view->create_view(parent);
    ASSERT_NE(hwnd, nullptr);
    MoveWindow(hwnd, 0, 0, 900, 700, TRUE);
    ASSERT_TRUE(pump_until([&] { return !main_view::waiting(); }));
  }
  void TearDown() override {
    view.reset();
    if (parent) DestroyWindow(parent);
    UnregisterClassW(L"SettingsPageTestHost", nullptr);
    engine_test::TearDown();
  }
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
  std::int32_t product_value(std::int32_t config::spyware_impl::*field) {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    const std::int32_t v = product.record().*field;
    scope.commit();
    return v;
  }
  // The engine's last settings as its journal recorded them hold the text.
  bool sent(const std::string& text) {
    const std::string j = journal();
    const std::size_t last = j.rfind("GRV_set_engine_settings");
    return last != std::string::npos && j.find(text, last) < j.find('\n', last);
  }

  HWND parent = nullptr;
  HWND hwnd = nullptr;
  std::unique_ptr<main_view> view;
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

}  // namespace

namespace {

TEST_F(settings_page_in_window, a_typed_size_is_converted_and_a_foreign_radio_value_changes_nothing) {
  HELEMENT edit = find("#ap_max_file_size");
  ASSERT_NE(edit, nullptr);
  HTMLayoutSetAttributeByName(find("#ap_max_file_size_unit"), "value", L"mb");
  htmlaux::edit_set_text(edit, L"");
  drive::focus(edit);
  drive::type(edit, L"1.5");
  ASSERT_TRUE(pump_until([&] { return sent("ap_max_scan_file_size=1536 "); })) << journal();

  // A radio whose value is none of 1-4: no protection change, no settings, no update mode.
  const std::string before = journal();
  HELEMENT radio = find("#sec_settings_radio4");
  HTMLayoutSetAttributeByName(radio, "value", L"9");
  drive::click(radio);
  drive::pump(hwnd);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);  // past the debounce
  pump_until([&] { return std::chrono::steady_clock::now() > end; });
  const std::string after = journal();
  EXPECT_EQ(after.find("protection", before.size()), std::string::npos) << after.substr(before.size());
  EXPECT_EQ(after.find("GRV_set_engine_settings", before.size()), std::string::npos) << after.substr(before.size());
}

}  // namespace

namespace {

TEST_F(settings_page_in_window, the_proxy_fields_reach_the_engine_and_no_password_is_logged) {
  log_capture log;
  drive::click(find("#use_proxy"));
  const auto type_into = [&](const char* selector, const wchar_t* text) {
    HELEMENT edit = find(selector);
    htmlaux::edit_set_text(edit, L"");
    drive::focus(edit);
    drive::type(edit, text);
  };
  type_into("#proxy_host", L"proxy.example");
  type_into("#proxy_user", L"me");
  type_into("#proxy_pass", L"s3cret-pw");
  ASSERT_TRUE(pump_until([&] { return sent("proxy_user=\"me\" proxy_password=<set>"); })) << journal();
  EXPECT_TRUE(sent("use_proxy=1 proxy_host=\"proxy.example\""));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_TRUE(log.contains("0 EDIT_VALUE_CHANGED: id(proxy_pass)"));
}

}  // namespace
