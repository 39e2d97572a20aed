// The white list page: folders before files, each sorted without regard to case; a folder added from the
// machine's folder browser reaches the engine and comes back as a row; checked rows are removed by their own
// identity (a file by its key); cancelling the browser changes nothing.
#include "ui/app/pages/white_list_page.h"

#include <platform/folder_picker.h>

#include "page_fixture.h"

namespace {

using white_list_page_test = page_testing::page_window_test;
namespace drive = platform::htmlayout::test;

std::vector<std::wstring> labels(const white_list_page& page) {
  std::vector<std::wstring> out;
  for (const auto& r : page.rows()) out.push_back(r.label);
  return out;
}

}  // namespace

TEST_F(white_list_page_test, folders_come_before_files_and_the_button_follows_the_rows) {
  start();
  page_context context;
  context.window = hwnd;
  context.root = view->root_element();
  white_list_page page(context);
  page.reload({{L"A:\\file.txt", L"key-1"}}, {L"c:\\b", L"C:\\A"});
  EXPECT_EQ(labels(page), (std::vector<std::wstring>{L"C:\\A", L"c:\\b", L"A:\\file.txt"}));
  UINT state = 0;
  HTMLayoutGetElementState(find("#remove-from-white-list-button"), &state);
  EXPECT_FALSE(state & STATE_DISABLED);
  page.set_selected(2, true);
  page.reload({}, {});
  EXPECT_TRUE(page.rows().empty());
  HTMLayoutGetElementState(find("#remove-from-white-list-button"), &state);
  EXPECT_TRUE(state & STATE_DISABLED);
  page.reload({{L"A:\\file.txt", L"key-1"}}, {L"C:\\A", L"C:\\B"});
  EXPECT_FALSE(page.rows()[2].selected) << "no check mark survives a reload (the list keeps its current row)";
}

TEST_F(white_list_page_test, a_folder_from_the_browser_is_added_and_removed_through_the_engine) {
  start();
  view->switch_to_page(L"quarantine");
  platform::folder_picker::script({L"", L"C:\\Users\\Public\\Documents"});
  drive::click(find("#add-to-white-list-button"));  // cancelled
  drive::click(find("#add-to-white-list-button"));
  EXPECT_TRUE(platform::folder_picker::pending().empty());
  ASSERT_TRUE(pump_until([&] {
    HELEMENT row = find("#white-list-table option");
    return row && drive::dump(row).find("Documents") != std::string::npos;
  })) << journal();
  EXPECT_EQ(journal_count("GRV_set_exclusions") >= 1, true) << journal();
  drive::click(find("#white-list-table option"));
  drive::click(find("#remove-from-white-list-button"));
  EXPECT_TRUE(pump_until([&] { return find("#white-list-table option") == nullptr; })) << journal();
}
