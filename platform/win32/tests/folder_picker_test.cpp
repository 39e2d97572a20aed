// The machine's folder browser answers from its script, in order, across processes; no answer is a cancel.
#include <gtest/gtest.h>
#include <platform/folder_picker.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <shlobj.h>
#include <windows.h>

#include <string>

namespace {

class FolderPicker : public platform::testing::machine_test {};

// Turns one browse into a string: "(cancel)" when no item comes back, the path when one can be
// got, and otherwise "(no path:...)" with whatever the buffer holds. The buffer starts as "x", so
// a failure that left it untouched would show up.
std::wstring browse() {
  BROWSEINFOW info{};
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  if (!item) return L"(cancel)";
  wchar_t path[MAX_PATH] = {L'x'};
  const BOOL ok = SHGetPathFromIDListW(item, path);
  CoTaskMemFree(item);
  return ok ? std::wstring(path) : L"(no path:" + std::wstring(path) + L")";
}

}  // namespace

// The four scripted answers are used in turn. The child process takes the empty one, which comes
// back as a cancel. "::" gives an item with no file-system path. Once the script runs out,
// browsing cancels again and nothing is pending.
TEST_F(FolderPicker, AnswersInOrderAcrossProcessesThenCancels) {
  EXPECT_EQ(browse(), L"(cancel)");
  platform::folder_picker::script({L"C:\\Data", L"", L"::", L"D:\\Ünïcode"});
  EXPECT_EQ(browse(), L"C:\\Data");
  platform::testing::child_process other(
      [](platform::testing::child_process&) { return browse() == L"(cancel)" ? 0 : 1; });
  EXPECT_EQ(other.wait(), 0) << "the empty answer, in another process";
  EXPECT_EQ(browse(), L"(no path:)");
  EXPECT_EQ(browse(), L"D:\\Ünïcode");
  EXPECT_EQ(browse(), L"(cancel)");
  EXPECT_TRUE(platform::folder_picker::pending().empty());
}
