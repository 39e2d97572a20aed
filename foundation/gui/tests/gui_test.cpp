/*
 * Exercises the window-system wrappers on the machine test fixture: class registration failures
 * and their exception texts, when a window object is bound and unbound, child creation, the tray
 * window operations, the message loop's quit handling, and how dialogs are bound at WM_INITDIALOG.
 */
#include <windows.h>

#include <platform/message_pump.h>
#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/gui/dialog.h"
#include "foundation/gui/window.h"
#include "foundation/gui/window_class.h"

namespace {

using replay::gui::base;

class recording_window : public replay::gui::window {
 public:
  LRESULT handle_message(HWND h, UINT msg, WPARAM wp, LPARAM lp) override {
    seen.push_back(msg);
    if (msg == WM_CREATE) hwnd_at_create = hwnd();
    if (msg == WM_USER) return 5;
    return window::handle_message(h, msg, wp, lp);
  }
  std::vector<UINT> seen;
  HWND hwnd_at_create = nullptr;
};

class Gui : public platform::testing::machine_test {};

TEST_F(Gui, AClassRegisteredTwiceThrows) {
  replay::gui::window_class first(L"Tray Window Class");
  try {
    // Window class names compare without regard to case, so this name collides with the one
    // registered above.
    replay::gui::window_class second(L"tray window class");
    FAIL() << "registered twice";
  } catch (const base::generic& e) {
    EXPECT_STREQ(e.what(), "gui[RegisterClassEx failed: Class already exists.]");
    EXPECT_STREQ(e.tag(), "gui");
  }
}

TEST_F(Gui, TheObjectIsBoundFromNcCreateAndSeesEveryLaterMessage) {
  replay::gui::window_class cls(L"Bound");
  recording_window w;
  w.create_top_level(cls);
  ASSERT_TRUE(w.hwnd());
  // The handle is already known to the object at WM_CREATE, because binding happened at
  // WM_NCCREATE.
  EXPECT_EQ(w.hwnd_at_create, w.hwnd());
  EXPECT_EQ(GetWindowLongPtrW(w.hwnd(), GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&w));
  ASSERT_FALSE(w.seen.empty());
  EXPECT_EQ(w.seen.front(), static_cast<UINT>(WM_NCCREATE));  // WM_GETMINMAXINFO came before the binding
  EXPECT_EQ(SendMessageW(w.hwnd(), WM_USER, 0, 0), 5);
  // create_top_level uses style 0, so the window starts hidden.
  EXPECT_FALSE(GetWindowLongPtrW(w.hwnd(), GWL_STYLE) & WS_VISIBLE);
  w.destroy();
  EXPECT_EQ(w.hwnd(), nullptr);
  EXPECT_EQ(w.seen.back(), static_cast<UINT>(WM_NCDESTROY));
  w.destroy();  // nothing left to destroy
}

TEST_F(Gui, TheDefaultHandlingKeepsAWideTitleWhole) {
  replay::gui::window_class cls(L"Titled");
  replay::gui::window w;
  w.create_top_level(cls);
  ASSERT_TRUE(SetWindowTextW(w.hwnd(), L"Dornavel \u00e9"));
  wchar_t title[32];
  // Nine ASCII characters plus é give 10: the wide default handling keeps é as one character.
  EXPECT_EQ(GetWindowTextW(w.hwnd(), title, 32), 10);
  EXPECT_STREQ(title, L"Dornavel \u00e9");
  w.destroy();
}

TEST_F(Gui, AfterTheObjectIsGoneTheDefaultProcedureAnswers) {
  replay::gui::window_class cls(L"Outlived");
  HWND h;
  {
    auto w = std::make_unique<recording_window>();
    w->create_top_level(cls);
    h = w->hwnd();
  }
  // The destructor cleared the user-data word, so WM_USER now falls to the default procedure,
  // which answers 0, and the default handling of WM_CLOSE destroys the window.
  EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0);
  EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 0);  // no longer the object's 5
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(Gui, ChildWindowsAndFailures) {
  replay::gui::window_class cls(L"Parented");
  replay::gui::window parent, child, orphan;
  parent.create_top_level(cls);
  child.create(cls, parent.hwnd());
  EXPECT_EQ(GetParent(child.hwnd()), parent.hwnd());
  EXPECT_TRUE(GetWindowLongPtrW(child.hwnd(), GWL_STYLE) & WS_CHILD);
  try {
    // 0x4444 names no window, so CreateWindowEx fails and the system's text for that error follows
    // the fixed text.
    orphan.create(cls, reinterpret_cast<HWND>(0x4444));
    FAIL() << "created under a window that does not exist";
  } catch (const base::generic& e) {
    EXPECT_STREQ(e.what(), "gui[CreateWindow failed: Invalid window handle.]");
  }
  parent.destroy();
  EXPECT_FALSE(IsWindow(child.hwnd()));
  child.destroy();  // went with its parent: nothing to do
}

TEST_F(Gui, TrayWindowOperations) {
  replay::gui::window_class cls(L"Tray");
  replay::gui::window a, b;
  a.create_top_level(cls);
  b.create_top_level(cls);
  a.set_caption_style();  // the previous extended style 0 is no failure
  // set_caption_style replaces the whole style with 0xCA0000 and clears the extended style.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(a.hwnd(), GWL_STYLE)), 0xCA0000u);
  EXPECT_EQ(GetWindowLongW(a.hwnd(), GWL_EXSTYLE), 0);

  a.move(10, 20, 310, 220);
  RECT r;
  GetWindowRect(a.hwnd(), &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 220);
  a.place_after(b.hwnd());
  // Directly after b in the z-order, i.e. just behind it.
  EXPECT_EQ(GetWindow(b.hwnd(), GW_HWNDNEXT), a.hwnd());
  GetWindowRect(a.hwnd(), &r);
  // Still 310 after the z-order change: place_after neither moves nor sizes.
  EXPECT_EQ(r.right, 310);
  // SetWindowPos fails for a handle that names no window, and place_after turns that into an
  // exception.
  EXPECT_THROW(a.place_after(reinterpret_cast<HWND>(0x4444)), base::generic);

  HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
  a.set_icon(ICON_BIG, icon);
  EXPECT_EQ(SendMessageW(a.hwnd(), WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
  a.show(SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(a.hwnd()));

  a.close();
  EXPECT_TRUE(IsWindow(a.hwnd()));  // posted, not yet handled
  platform::testing::pump_until_idle();
  EXPECT_FALSE(IsWindow(a.hwnd()));
  b.destroy();
}

TEST_F(Gui, TheMessageLoopEndsWithZeroAtQuitAfterEarlierPosts) {
  replay::gui::window_class cls(L"Looped");
  recording_window w;
  w.create_top_level(cls);
  PostMessageW(w.hwnd(), WM_USER, 0, 0);
  // The quit request is delivered only when no other posted message waits, so WM_USER + 1, posted
  // after it, is still dispatched before the loop ends with 0.
  PostQuitMessage(0);
  PostMessageW(w.hwnd(), WM_USER + 1, 0, 0);
  EXPECT_EQ(replay::gui::run_message_loop(), 0);
  EXPECT_THAT(w.seen, ::testing::IsSupersetOf({static_cast<UINT>(WM_USER), static_cast<UINT>(WM_USER + 1)}));
  w.destroy();
}

class recording_dialog : public replay::gui::dialog {
 public:
  INT_PTR dialog_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) override {
    seen.push_back(msg);
    if (msg == WM_COMMAND) {
      EndDialog(h, 9);
      return TRUE;
    }
    return dialog::dialog_proc(h, msg, wp, lp);
  }
  std::vector<UINT> seen;
};

TEST_F(Gui, DialogsAreBoundAtInitDialog) {
  recording_dialog d;
  // The object is the creation parameter, so the procedure binds it at WM_INITDIALOG and records
  // that message first.
  HWND h = CreateDialogParamW(GetModuleHandleW(nullptr), nullptr, nullptr, replay::gui::dialog::dialog_procedure,
                              reinterpret_cast<LPARAM>(&d));
  ASSERT_TRUE(h);
  EXPECT_EQ(d.hwnd(), h);
  ASSERT_FALSE(d.seen.empty());
  EXPECT_EQ(d.seen.front(), static_cast<UINT>(WM_INITDIALOG));
  // The object ends the dialog and reports the message as handled; it is recorded last.
  SendMessageW(h, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(d.seen.back(), static_cast<UINT>(WM_COMMAND));
  DestroyWindow(h);

  struct poster : replay::gui::dialog {
    INT_PTR dialog_proc(HWND h, UINT msg, WPARAM, LPARAM) override {
      if (msg == WM_INITDIALOG) PostMessageW(h, WM_COMMAND, IDOK, 0);
      if (msg == WM_COMMAND) EndDialog(h, 9);
      return msg == WM_INITDIALOG || msg == WM_COMMAND;
    }
  } p;
  // The WM_COMMAND posted during WM_INITDIALOG arrives once the modal loop runs, and its EndDialog
  // value 9 is what DialogBoxParamW returns.
  EXPECT_EQ(
      DialogBoxParamW(nullptr, nullptr, nullptr, replay::gui::dialog::dialog_procedure, reinterpret_cast<LPARAM>(&p)),
      9);
}

}  // namespace
