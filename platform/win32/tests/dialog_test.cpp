/*
 * Runs modal and modeless dialogs through one dialog_proc, which logs the WM_INITDIALOG parameter
 * and each command id into the dialog_log that the fixture points current at in SetUp.
 * WM_INITDIALOG posts IDOK, so every dialog gets a command without outside input. end_on_command
 * decides whether that command ends the dialog. The tests check the modal result and the owner's
 * state afterwards, that a quit posted before a modal loop is still seen after it, and how
 * IsDialogMessageW turns Escape into IDCANCEL.
 */
#include <windows.h>

#include <platform/message_pump.h>
#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>

#include <vector>

#include "window_recorder.h"

namespace {

struct dialog_log {
  LPARAM init_param = 0;
  std::vector<WPARAM> commands;
  bool end_on_command = true;
};
// dialog_proc has no context of its own, so it reaches the log through this pointer, which is set
// before any dialog is made.
dialog_log* current = nullptr;

INT_PTR CALLBACK dialog_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      current->init_param = lp;
      // Posted rather than sent, so it arrives through the dialog's loop once initialization is
      // over.
      PostMessageW(h, WM_COMMAND, IDOK, 0);
      return TRUE;
    case WM_COMMAND:
      current->commands.push_back(LOWORD(wp));
      // The modal result is 42 for IDOK and 0 for any other command.
      if (current->end_on_command) EndDialog(h, LOWORD(wp) == IDOK ? 42 : 0);
      return TRUE;
    default:
      return FALSE;
  }
}

class Dialogs : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    current = &log;
    ASSERT_NE(test_windows::register_recorder(), 0);
  }
  dialog_log log;
};

TEST_F(Dialogs, ModalDialogRunsUntilEndDialogWithItsOwnerDisabled) {
  HWND owner = test_windows::make_window();
  const INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(101), owner, dialog_proc, 1234);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(log.init_param, 1234);
  EXPECT_EQ(log.commands, (std::vector<WPARAM>{IDOK}));
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(FindWindowW(L"#32770", nullptr), nullptr);  // destroyed afterwards
}

TEST_F(Dialogs, QuitInsideAModalLoopReachesTheOuterLoop) {
  log.end_on_command = false;
  // The quit is posted before the modal loop starts; the test expects it to be posted again for
  // the outer loop.
  PostQuitMessage(3);
  DialogBoxParamW(nullptr, nullptr, nullptr, dialog_proc, 0);
  int code = 0;
  EXPECT_TRUE(platform::testing::quit_posted(&code));
  EXPECT_EQ(code, 3);
}

TEST_F(Dialogs, ModelessDialogTakesEnterAndEscapeThroughIsDialogMessage) {
  log.end_on_command = false;
  HWND h = CreateDialogParamW(nullptr, nullptr, nullptr, dialog_proc, 7);
  ASSERT_TRUE(h);
  EXPECT_EQ(log.init_param, 7);
  EXPECT_FALSE(IsWindowVisible(h));
  MSG m{h, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
  // Escape aimed at the dialog is taken and becomes IDCANCEL, which is why IDCANCEL is logged
  // before IDOK.
  EXPECT_TRUE(IsDialogMessageW(h, &m));
  HWND plain = test_windows::make_window();
  MSG other{plain, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessageW(h, &other));
  EXPECT_FALSE(IsDialogMessageW(plain, &other));
  platform::testing::pump_until_idle();  // the IDOK posted at WM_INITDIALOG
  EXPECT_EQ(log.commands, (std::vector<WPARAM>{IDCANCEL, IDOK}));
  SendMessageW(h, WM_CLOSE, 0, 0);  // a dialog is not destroyed by WM_CLOSE: it gets IDCANCEL
  platform::testing::pump_until_idle();
  EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ(log.commands.back(), static_cast<WPARAM>(IDCANCEL));
  EXPECT_TRUE(DestroyWindow(h));
}

}  // namespace
