// The notification area and popup menus as a program sees them without a screen: the shell's answers for
// icons that do or do not exist, and a menu that shows nowhere and so chooses nothing.
#include <gtest/gtest.h>
#include <shellapi.h>
#include <winuser.h>

#include <cwchar>

#include "platform/testing/test_machine.h"

namespace {

class notify_menu : public platform::testing::machine_test {};

TEST_F(notify_menu, icons_are_added_once_and_only_existing_ones_change) {
  HWND owner = reinterpret_cast<HWND>(0x4242);
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = owner;
  nid.uID = 3;
  nid.uFlags = NIF_TIP | NIF_INFO;
  std::wcscpy(nid.szTip, L"Dornavel");
  std::wcscpy(nid.szInfo, L"A balloon");
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &nid)) << "no such icon yet";
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid)) << "an icon is added once";
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
}

TEST_F(notify_menu, a_menu_without_a_screen_chooses_nothing_and_posts_nothing) {
  HMENU menu = CreatePopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(AppendMenuW(menu, MF_STRING, 10, L"Open"));
  EXPECT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_FALSE(AppendMenuW(menu, MF_STRING, 11, L"Gone")) << "a destroyed menu takes nothing";
}

}  // namespace
