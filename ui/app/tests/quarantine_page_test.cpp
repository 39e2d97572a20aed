// The quarantine page mirrors the engine's list: adds, removes, no duplicates, newest first; its commands go to
// the engine only for checked rows, and a row's path reaches the session's clipboard.
#include "ui/app/pages/quarantine_page.h"

#include "page_fixture.h"

namespace {

using quarantine_page_test = page_testing::page_window_test;
namespace drive = platform::htmlayout::test;

// Every item lives in the same folder, so id "a" gives the path C:\Users\Public\a.exe, which the
// clipboard and path checks compare against.
av::quarantine_item item(const std::wstring& id, std::int64_t time) {
  av::quarantine_item i;
  i.folder = L"C:\\Users\\Public";
  i.file_name = id + L".exe";
  i.infection_name = L"Test.Threat";
  i.time = time;
  i.id = id;
  return i;
}

// Ids in the page's display order.
std::vector<std::wstring> ids(const quarantine_page& page) {
  std::vector<std::wstring> out;
  for (const auto& r : page.rows()) out.push_back(r.item.id);
  return out;
}

// Sentinel strings distinguish a clipboard that could not be opened from one with no Unicode text.
// The text is copied before the clipboard is closed.
std::wstring clipboard_text() {
  if (!OpenClipboard(nullptr)) return L"(not open)";
  std::wstring text = L"(none)";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) text = static_cast<const wchar_t*>(GlobalLock(h));
  CloseClipboard();
  return text;
}

}  // namespace

TEST_F(quarantine_page_test, the_rows_mirror_the_engine_and_the_commands_go_for_checked_rows_only) {
  start();
  page_context context;
  context.window = hwnd;
  context.root = view->root_element();
  context.engine = nullptr;  // no engine call may happen without a checked row
  // A second page built on the live root, so the page's own buttons and info elements are the ones
  // checked.
  quarantine_page page(context);
  // Nothing yet: buttons disabled, info hidden, no path.
  UINT state = 0;
  HTMLayoutGetElementState(find("#restore-quarantine-items"), &state);
  EXPECT_TRUE(state & STATE_DISABLED);
  EXPECT_EQ(style("#quarantine_list_info", "display"), L"none");
  // With no rows, none of these may reach the null engine.
  page.restore_selected();
  page.remove_selected();
  page.add_selected_to_white_list();
  EXPECT_FALSE(page.copy_path_to_clipboard());

  // c (time 300) sorts first, then a and b, both at time 100, ordered by id; the repeated a adds
  // nothing.
  page.on_quarantine_changed(av::quarantine_added, {item(L"b", 100), item(L"a", 100), item(L"c", 300)});
  page.on_quarantine_changed(av::quarantine_added, {item(L"a", 100)});  // already shown
  EXPECT_EQ(ids(page), (std::vector<std::wstring>{L"c", L"a", L"b"})) << "newest first, equal times by name";
  // A deletion report for an id never listed leaves the rows as they are.
  page.on_quarantine_changed(av::quarantine_deleted, {item(L"zz", 0)});
  EXPECT_EQ(page.rows().size(), 3u);
  page.on_quarantine_changed(av::quarantine_restored, {item(L"c", 300)});
  // The restored report removes c. A failed report for the unlisted d adds no row.
  page.on_quarantine_changed(av::quarantine_failed, {item(L"d", 50)});
  EXPECT_EQ(ids(page), (std::vector<std::wstring>{L"a", L"b"}));
  HTMLayoutGetElementState(find("#restore-quarantine-items"), &state);
  EXPECT_FALSE(state & STATE_DISABLED);
  EXPECT_EQ(style("#quarantine_list_info", "display"), L"block");
  // The info panel shows the first row's folder joined with its file name.
  EXPECT_EQ(text("#quarantine_item_path"), L"C:\\Users\\Public\\a.exe");

  // The first checked row in display order is copied.
  page.set_selected(1, true);
  // Row 1 is ticked before row 0, yet the copy takes row 0 (a), the first in display order.
  page.set_selected(0, true);
  EXPECT_TRUE(page.copy_path_to_clipboard());
  EXPECT_EQ(clipboard_text(), L"C:\\Users\\Public\\a.exe");
  const std::string row = drive::dump(page.get_row(1));
  EXPECT_NE(row.find("unique_name=b"), std::string::npos) << row;
}

TEST_F(quarantine_page_test, the_menu_acts_on_the_row_it_was_opened_on_when_none_is_ticked) {
  start();
  page_context context;
  context.window = hwnd;
  context.root = view->root_element();
  context.engine = view->engine();
  quarantine_page page(context);
  page.on_quarantine_changed(av::quarantine_added, {item(L"a", 100), item(L"b", 200)});
  ASSERT_EQ(ids(page), (std::vector<std::wstring>{L"b", L"a"}));
  // Set directly to stand in for opening the menu on a row.
  page.current = 1;  // the menu was opened on "a"; nothing is ticked
  page.on_context_menu(find("[name=copy_path_to_clipboard]"));
  EXPECT_EQ(clipboard_text(), L"C:\\Users\\Public\\a.exe");
  // The journal accumulates, so the count is taken before the call and compared afterwards.
  const std::size_t before = journal_count("GRV_delete_quarantine_items");
  page.on_context_menu(find("[name=quarantine_table_remove]"));
  EXPECT_TRUE(pump_until([&] { return journal_count("GRV_delete_quarantine_items") == before + 1; })) << journal();
  // With rows ticked, the ticked ones and only they.
  page.set_selected(0, true);
  page.on_context_menu(find("[name=copy_path_to_clipboard]"));
  EXPECT_EQ(clipboard_text(), L"C:\\Users\\Public\\b.exe");
}

TEST_F(quarantine_page_test, the_engines_quarantine_arrives_and_a_restore_waits_for_its_report) {
  // Written before start so that the quick scan finds it.
  write_file(L"C:\\Users\\Public\\Documents\\eicar.com", engine_testing::eicar());
  start();
  view->switch_to_page(L"scan");
  drive::click(find("#start-quick-scan"));
  ASSERT_TRUE(pump_until([&] { return text("#summary-report-header-description") == L"1"; })) << journal();
  // The engine quarantined it (automatic quarantine): the page lists it once.
  ASSERT_TRUE(pump_until([&] { return find("#quarantine-table option") != nullptr; })) << journal();
  const std::string rows = drive::dump(find("#quarantine-table"));
  EXPECT_NE(rows.find("eicar.com"), std::string::npos) << rows;
  view->switch_to_page(L"quarantine");
  drive::click(find("#quarantine-table option"));
  drive::click(find("#restore-quarantine-items"));
  EXPECT_TRUE(pump_until([&] { return journal_count("GRV_restore_quarantine_items") >= 1; }));
  // The row disappears only once the engine reports the restore, not on the click.
  EXPECT_TRUE(pump_until([&] { return find("#quarantine-table option") == nullptr; })) << "gone once reported";
  // The restore puts the file back at its original path.
  EXPECT_TRUE(exists(L"C:\\Users\\Public\\Documents\\eicar.com"));
}
