// The session's clipboard between processes, and the global blocks it takes and gives.
#include <gtest/gtest.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

using platform::testing::child_process;

class Clipboard : public platform::testing::machine_test {};

// Allocates room for the text and its NUL and copies both, so a reader can treat the locked block
// as a terminated string; callers hand the block to SetClipboardData.
HGLOBAL text_block(const std::wstring& text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(h), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(h);
  return h;
}

// Opens, reads and closes in one call; the two marker strings tell a failed open apart from
// missing text.
std::wstring read_text() {
  if (!OpenClipboard(nullptr)) return L"(not open)";
  std::wstring text = L"(none)";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(GlobalLock(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

}  // namespace

TEST_F(Clipboard, ATextPutByOneProcessIsReadByAnotherAndAnOpenClipboardIsRefused) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, text_block(L"C:\\Quarantine\\évil.exe")), nullptr);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));

  // While this process holds it open, another cannot open it; once closed, the other reads the text.
  child_process refused(
      [](child_process&) { return OpenClipboard(nullptr) ? 1 : (GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2); });
  EXPECT_EQ(refused.wait(), 0);
  ASSERT_TRUE(CloseClipboard());
  child_process reader([](child_process&) { return read_text() == L"C:\\Quarantine\\évil.exe" ? 0 : 1; });
  EXPECT_EQ(reader.wait(), 0);

  // Another process replaces it.
  child_process writer([](child_process&) {
    // Returns 1 if opening or emptying fails and 2 if the set is refused; the clipboard is closed
    // first either way so the parent can read it.
    if (!OpenClipboard(nullptr) || !EmptyClipboard()) return 1;
    const bool set = SetClipboardData(CF_UNICODETEXT, text_block(L"second")) != nullptr;
    CloseClipboard();
    return set ? 0 : 2;
  });
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(read_text(), L"second");
}

TEST_F(Clipboard, DataNeedsAnOpenedAndEmptiedClipboardAndTheBlockIsNeverLeaked) {
  // Not open: refused, and the block is the system's (freed), as on Windows.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, text_block(L"x")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Opened but not emptied by this opener, so setting data is refused.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, text_block(L"x")), nullptr) << "not emptied by this opener";
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_FALSE(OpenClipboard(nullptr)) << "already open";
  EXPECT_TRUE(CloseClipboard());
  // A second close fails because nothing is open.
  EXPECT_FALSE(CloseClipboard());

  // GHND includes zero-initialisation, so the last of the ten bytes reads 0; GlobalFree returns
  // null when it succeeds.
  HGLOBAL h = GlobalAlloc(GHND, 10);
  EXPECT_EQ(GlobalSize(h), 10u);
  EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(h))[9], 0);
  EXPECT_EQ(GlobalFree(h), nullptr);
}
