// The scan page in the main window on a machine made by setup, with the scanning engine running: the scan
// presets and their options, a real scan from its button to its report, the engine's reports on the page, the
// question before a scan is cancelled, and the clearing of old results.
#include "ui/app/pages/scan_page.h"

#include <platform/drives.h>

#include <filesystem>

#include "log_capture.h"
#include "page_fixture.h"

namespace {

using scan_page_test = page_testing::page_window_test;
namespace drive = platform::htmlayout::test;

bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

}  // namespace

TEST(scan_page_text, elapsed_time_and_custom_paths) {
  struct {
    std::int64_t seconds;
    const wchar_t* shown;
  } const times[] = {{0, L"00:00:00"},     {5, L"00:00:05"},       {3661, L"01:01:01"},
                     {90000, L"25:00:00"}, {360000, L"100:00:00"}, {-30, L"00:00:00"}};
  for (const auto& t : times) EXPECT_EQ(format_elapsed(t.seconds), t.shown) << t.seconds;

  // Tree order is kept; a folder inside a ticked one, a repeat and an empty path are dropped.
  EXPECT_EQ(custom_scan_paths({L"C:\\", L"C:\\Users", L"", L"D:\\Data", L"d:\\data\\", L"D:\\Database"}),
            (std::vector<std::wstring>{L"C:\\", L"D:\\Data", L"D:\\Database"}));
  EXPECT_TRUE(custom_scan_paths({L""}).empty());
}

TEST_F(scan_page_test, each_button_scans_with_its_own_option_and_a_click_on_an_option_saves_it) {
  scan_page& page = start();
  view->switch_to_page(L"scan");
  set_mask(6);  // full and quick scans also look for viruses, custom scans do not
  page.update_seek_all_threats_checkboxes();

  drive::click(find("#start-quick-scan"));
  drive::click(find("#start-full-scan"));
  drive::click(find("#start-custom-scan"));  // nothing ticked: no scan
  tick({L"C:\\Users", L"C:\\Users\\Public", L"C:\\Windows"});
  drive::click(find("#start-custom-scan"));
  ASSERT_TRUE(pump_until([&] { return scans().size() >= 3; }, std::chrono::seconds(15))) << journal();
  const auto s = scans();
  ASSERT_EQ(s.size(), 3u) << journal();
  EXPECT_TRUE(has(s[0], "detect_spyware=1") && has(s[0], "detect_viruses=1") && has(s[0], "scan_memory=0")) << s[0];
  EXPECT_TRUE(has(s[1], "detect_viruses=1") && has(s[1], "scan_memory=1") && has(s[1], "scan_local_machine=1")) << s[1];
  EXPECT_TRUE(has(s[2], "detect_spyware=1") && has(s[2], "detect_viruses=0")) << s[2];
  EXPECT_TRUE(has(s[2], "C:\\\\Users") && has(s[2], "C:\\\\Windows") && !has(s[2], "Public")) << s[2];
  EXPECT_EQ(current_page(), "scan") << "a custom scan shows its progress at once";

  // The options: the checkbox shows the file's bit, a click flips it in the file, whatever another program did.
  UINT state = 0;
  HTMLayoutGetElementState(find("#scan-page-full-scan-seek-all-threats-checkbox"), &state);
  EXPECT_TRUE(state & STATE_CHECKED);
  drive::click(find("#scan-page-full-scan-seek-all-threats-checkbox"));
  EXPECT_EQ(mask(), 4);
  set_mask(6);  // another program sets it again; the box still shows unchecked
  drive::click(find("#scan-page-full-scan-seek-all-threats-checkbox"));
  drive::click(find("#scan-page-full-scan-seek-all-threats-checkbox"));
  EXPECT_EQ(mask(), 4) << "unchecked after two clicks: the bit is cleared";
  drive::click(find("#scan-page-custom-scan-seek-all-threats-checkbox"));
  EXPECT_EQ(mask(), 12);
}

TEST_F(scan_page_test, a_quick_scan_finds_the_test_file_and_reports_it) {
  write_file(L"C:\\Users\\Public\\Documents\\eicar.com", engine_testing::eicar());
  start();
  view->switch_to_page(L"scan");
  drive::click(find("#start-quick-scan"));
  ASSERT_TRUE(pump_until([&] { return text("#summary-report-header-description") == L"1"; })) << journal();
  EXPECT_EQ(style("#scan-menu li[name=report]", "display"), L"block");
  EXPECT_EQ(style("#scan-menu li[name=main]", "display"), L"none");
  EXPECT_EQ(style("#scan_not_complete", "display"), L"none");
  const std::string rows = drive::dump(find("#summary-report-table"));
  EXPECT_TRUE(has(rows, "eicar.com")) << rows;
  EXPECT_NE(text("#summary-scan-report-page [name=quantity_scanned_objects]"), L"0");
  // Done: the main view again, the results gone.
  drive::click(find("#summary-report-done"));
  EXPECT_EQ(style("#scan-menu li[name=main]", "display"), L"block");
  EXPECT_FALSE(has(drive::dump(find("#summary-report-table")), "eicar.com"));
}

TEST_F(scan_page_test, reports_fill_the_tables_and_a_cancelled_scan_with_threats_says_so) {
  log_capture log;
  scan_page& page = start();
  view->switch_to_page(L"scan");
  page.on_scanning_drives_begin();
  EXPECT_EQ(style("#scan-menu li[name=progress]", "display"), L"block");
  page.on_infection_found(threat(L"::attachment.zip", 1));  // the mail add-in's
  page.on_infection_found(threat(L"C:\\a::b", 1));
  page.on_infection_found(threat(L"C:\\two", 2));
  page.on_infection_found(threat(L"C:\\three", 3));
  EXPECT_TRUE(log.contains("1 Infection considered to be found in email attachment"));
  ASSERT_EQ(page.threats().size(), 3u);
  EXPECT_EQ(page.threats()[0].object, L"C:\\a::b");
  EXPECT_TRUE(has(drive::dump(find("#threats-table div.row:current")), "C:\\three")) << "the newest is current";
  const std::string rows = drive::dump(page.get_row(0)) + drive::dump(page.get_row(1)) + drive::dump(page.get_row(2));
  EXPECT_TRUE(has(rows, "VIRUS_THREAT") && has(rows, "SPYWARE_THREAT") && has(rows, "COMPLEX_THREAT")) << rows;

  av::scan_settings running;
  running.detect_viruses = false;
  running.detect_spyware = true;
  page.on_scan_progress(running, 3661, 42, L"C:\\now");
  EXPECT_EQ(text("#scanned-objects"), L"42");
  EXPECT_EQ(text("#scanning-object"), L"C:\\now");
  EXPECT_EQ(text("#time-elapsed"), L"01:01:01");
  EXPECT_EQ(style("#scanning-page .scan_virus", "display"), L"none");

  const std::uint64_t before = lightbox_serial();
  page.on_scan_canceled();
  EXPECT_EQ(text("#summary-report-header-description"), L"3");
  EXPECT_EQ(style("#scan_not_complete", "display"), L"block");
  EXPECT_EQ(lightbox_serial(), before + 1) << "the box says the scan did not complete";
  translator& words = *process_translator();
  EXPECT_EQ(text("#msg_dyn_lightbox_title"), words.text(L"TEXT94"));
  EXPECT_EQ(style("#msg_dyn_lightbox_cancel_btn", "display"), L"none");

  // Without threats: the page without infections, and no question.
  page.clear_previous_scanning_result(true);
  EXPECT_TRUE(page.threats().empty());
  EXPECT_EQ(text("#time-elapsed"), L"00:00:00");
  page.on_scan_canceled();
  EXPECT_EQ(style("#scan-menu li[name=report_without_infections]", "display"), L"block");
  EXPECT_EQ(style("#scan_not_complete", "display"), L"block");
  EXPECT_EQ(lightbox_serial(), before + 1);
}

TEST_F(scan_page_test, only_ok_on_the_cancel_question_itself_stops_the_scan) {
  scan_page& page = start();
  view->switch_to_page(L"scan");
  page.on_scanning_drives_begin();  // the cancel button is on the progress view
  auto stops = [&] { return journal_count("GRV_stop_scanning"); };
  auto answer = [&](const char* button) {
    drive::click(find(button));
    pump_until([] { return true; });
  };
  // Cancel on the question: nothing.
  drive::click(find("#cancel-scan"));
  EXPECT_EQ(style("#msg_dyn_lightbox_form", "display"), L"block");
  answer("#msg_dyn_lightbox_cancel_btn");
  EXPECT_EQ(style("#msg_dyn_lightbox_form", "display"), L"none") << "an answered question closes";
  // Another question with the very same title, answered OK: nothing either.
  drive::click(find("#cancel-scan"));
  question_record other;
  show_lightbox(process_translator()->translate(L"CANCEL_SCAN_TITLE"), other, L"something else", lightbox_ok_cancel);
  answer("#msg_dyn_lightbox_ok_btn");
  EXPECT_EQ(stops(), 0u);
  // OK on the question: the engine is asked to stop, once.
  drive::click(find("#cancel-scan"));
  answer("#msg_dyn_lightbox_ok_btn");
  answer("#msg_dyn_lightbox_ok_btn");
  EXPECT_TRUE(pump_until([&] { return stops() >= 1; }));
  EXPECT_EQ(stops(), 1u);
  (void)page;
}

TEST(scan_page_text, multi_sz_entries) {
  const std::wstring list(L"C:\\\0D:\\\0\0", 9);
  std::size_t at = 0;
  EXPECT_EQ(next_multi_sz_entry(list, at), L"C:\\");
  EXPECT_EQ(next_multi_sz_entry(list, at), L"D:\\");
  EXPECT_EQ(next_multi_sz_entry(list, at), L"");
  EXPECT_EQ(next_multi_sz_entry(std::wstring(L"E:\\", 3), at = 0), L"E:\\") << "no terminator at the end";
  EXPECT_EQ(next_multi_sz_entry(std::wstring(L"E:\\", 3), at), L"");
}

TEST_F(scan_page_test, the_custom_tree_lists_the_drives_and_folders_as_they_are_expanded) {
  namespace fs = std::filesystem;
  const fs::path c = machine_root() / "drive_c";
  for (const char* folder : {"Data/Deep/Deeper", "Data/Empty"}) fs::create_directories(c / folder);
  fs::create_directories(machine_root() / "share/Team");
  platform::drives::map(L'N', machine_root() / "share", platform::drives::kind::remote);
  start();
  view->switch_to_page(L"scan");
  auto disabled = [&] {
    UINT state = 0;
    HTMLayoutGetElementState(find("#start-custom-scan"), &state);
    return (state & STATE_DISABLED) != 0;
  };
  EXPECT_TRUE(disabled()) << "nothing is ticked yet";

  // Network drives only with the option; a visit of the scan page lists the drives again.
  EXPECT_EQ(tree_children(L""), (std::vector<std::wstring>{L"C:\\", L"Z:\\"}));
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_scan_network_drives = 1;
    scope.commit();
  }
  // The user's click on the navigation entry is a tab switch (ACTIVATE_CHILD), never a button click.
  drive::click(find("#framework_scan"));
  EXPECT_EQ(tree_children(L""), (std::vector<std::wstring>{L"C:\\", L"N:\\", L"Z:\\"}));
  EXPECT_TRUE(tree_children(L"C:\\").empty()) << "nothing is listed before it is expanded";

  auto expand = [&](const std::wstring& path) {
    htmlaux::element node = htmlaux::element_ref(tree_node(path));
    drive::double_click(node.find_first("caption"));
  };
  expand(L"C:\\");
  const auto drive_c = tree_children(L"C:\\");
  EXPECT_NE(std::find(drive_c.begin(), drive_c.end(), L"C:\\Data"), drive_c.end());
  EXPECT_NE(std::find(drive_c.begin(), drive_c.end(), L"C:\\Windows"), drive_c.end());
  expand(L"C:\\Data");
  EXPECT_EQ(tree_children(L"C:\\Data"), (std::vector<std::wstring>{L"C:\\Data\\Deep", L"C:\\Data\\Empty"}));
  EXPECT_STREQ(htmlaux::element_ref(tree_node(L"C:\\Data\\Deep")).get_element_type(), "options");
  EXPECT_STREQ(htmlaux::element_ref(tree_node(L"C:\\Data\\Empty")).get_element_type(), "option")
      << "a folder without sub-folders is a leaf";
  EXPECT_TRUE(tree_children(L"C:\\Data\\Deep").empty()) << "one level at a time";

  // Ticking a folder enables the button; its folders expanded later are ticked too.
  drive::click_at(tree_node(L"C:\\Data"), 4, 4);
  EXPECT_EQ(htmlaux::element_ref(tree_node(L"C:\\Data")).attribute("check"), L"on");
  EXPECT_FALSE(disabled());
  expand(L"C:\\Data\\Deep");
  EXPECT_EQ(htmlaux::element_ref(tree_node(L"C:\\Data\\Deep\\Deeper")).attribute("check"), L"on");

  // Collapsed and expanded again: only the new folder is added, at the end.
  fs::create_directories(c / "Data/Added");
  expand(L"C:\\Data");
  expand(L"C:\\Data");
  EXPECT_EQ(tree_children(L"C:\\Data"),
            (std::vector<std::wstring>{L"C:\\Data\\Deep", L"C:\\Data\\Empty", L"C:\\Data\\Added"}));

  drive::click_at(tree_node(L"C:\\Data"), 4, 4);
  EXPECT_TRUE(disabled()) << "unticked: nothing to scan";
  // A refill forgets the ticks and the button follows.
  drive::click_at(tree_node(L"C:\\Data\\Deep"), 4, 4);
  EXPECT_FALSE(disabled());
  // A switch the window makes itself (a scan starting, a report's link) is no visit: the ticks stay.
  view->switch_to_page(L"overview");
  view->switch_to_page(L"scan");
  EXPECT_FALSE(disabled());
  EXPECT_NE(tree_node(L"C:\\Data\\Deep"), nullptr);
  view->switch_to_page(L"overview");
  drive::click(find("#framework_scan"));
  EXPECT_TRUE(disabled());
  EXPECT_EQ(tree_node(L"C:\\Data\\Deep"), nullptr);
}

TEST_F(scan_page_test, a_custom_scan_of_a_ticked_folder_finds_what_is_inside_it_only) {
  write_file(L"C:\\Users\\Public\\Documents\\Mine\\eicar.com", engine_testing::eicar());
  write_file(L"C:\\Users\\Public\\Music\\eicar.com", engine_testing::eicar());
  start();
  view->switch_to_page(L"scan");
  for (const wchar_t* path : {L"C:\\", L"C:\\Users", L"C:\\Users\\Public", L"C:\\Users\\Public\\Documents"})
    drive::double_click(htmlaux::element_ref(tree_node(path)).find_first("caption"));
  drive::click_at(tree_node(L"C:\\Users\\Public\\Documents\\Mine"), 4, 4);
  drive::click(find("#start-custom-scan"));
  ASSERT_TRUE(pump_until([&] { return text("#summary-report-header-description") == L"1"; })) << journal();
  EXPECT_TRUE(has(drive::dump(find("#summary-report-table")), "Mine")) << drive::dump(find("#summary-report-table"));
}

TEST_F(scan_page_test, the_report_counts_every_object_even_when_the_last_reports_come_quickly) {
  scan_page& page = start();
  view->switch_to_page(L"scan");
  page.on_scanning_drives_begin();
  page.on_object_scanned(L"C:\\first", 5);
  page.on_object_scanned(L"C:\\last", 9);  // within 200 ms: the running view's counter waits
  page.on_scan_finished();
  EXPECT_EQ(text("#found-no-infections-page [name=quantity_scanned_objects]"), L"9");
}

TEST_F(scan_page_test, a_window_opened_after_a_scan_ended_offers_the_scans_and_records_no_new_one) {
  start();
  view->switch_to_page(L"scan");
  drive::click(find("#start-quick-scan"));
  ASSERT_TRUE(pump_until([&] { return text("#found-no-infections-page [name=quantity_scanned_objects]") != L"0"; }))
      << journal();
  config::product product(config::product_cfg_path());
  product.set_system_drive_scanned(0);
  DestroyWindow(hwnd);  // its class goes with the view only once no window of it is left
  view.reset();

  // The next window hears the engine's last state, "finished", from the scan the first one ran (the overview
  // is shown once that state has been handled).
  scan_page& page = start();
  EXPECT_FALSE(page.has_scan());
  EXPECT_EQ(page.current_sub_page(), "main");
  EXPECT_EQ(style("#found-no-infections-page", "display"), L"none");
  EXPECT_EQ(product.system_drive_scanned(), 0) << "no scan ended in this window";
}
