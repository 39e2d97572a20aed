// The thread's key state as it follows retrieved input, and the conversions between screen and client points.
#include <windows.h>

#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>

#include <thread>

#include "window_recorder.h"

namespace {

using namespace test_windows;

// Every test posts to the recorder window and then takes the message out of the queue, because key
// state changes only when input is retrieved.
class InputState : public recorder_test {
 protected:
  InputState() : recorder_test(true) {}
  // Posts one message and takes it out of the queue the way the caller's loop would.
  void deliver(UINT msg, WPARAM wp, LPARAM lp = 0) {
    ASSERT_TRUE(PostMessageW(hwnd, msg, wp, lp));
    MSG m;
    // PM_REMOVE is what updates key state; the first test shows that a peek with PM_NOREMOVE
    // leaves it unchanged.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, msg);
  }
  // The high bit of GetKeyState is set while the key is held.
  static bool down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
  // The low bit flips on each new press of the key.
  static bool toggled(int vk) { return (GetKeyState(vk) & 1) != 0; }
};

TEST_F(InputState, KeysFollowRetrievedMessagesOnlyAndToggleOnEachPress) {
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
  ASSERT_TRUE(PostMessageW(hwnd, WM_KEYDOWN, VK_SHIFT, 0));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_FALSE(down(VK_SHIFT)) << "a message only looked at changes nothing";
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_TRUE(down(VK_SHIFT));
  EXPECT_TRUE(down(VK_LSHIFT));
  EXPECT_FALSE(down(VK_RSHIFT));
  EXPECT_TRUE(toggled(VK_SHIFT));

  // A repeated down for a key already held does not flip the toggle bit again, so it stays set
  // from the first press.
  deliver(WM_KEYDOWN, VK_SHIFT);  // auto-repeat of a held key
  EXPECT_TRUE(toggled(VK_SHIFT));
  deliver(WM_KEYUP, VK_SHIFT);
  EXPECT_FALSE(down(VK_SHIFT));
  EXPECT_TRUE(toggled(VK_SHIFT));
  deliver(WM_KEYDOWN, VK_SHIFT);
  // This second real press flips the toggle back off, leaving only the held bit: 0x8000. After the
  // release the whole value is 0.
  EXPECT_EQ(static_cast<unsigned short>(GetKeyState(VK_SHIFT)), 0x8000u);
  deliver(WM_KEYUP, VK_SHIFT);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);

  deliver(WM_KEYDOWN, 'A');
  EXPECT_TRUE(down('A'));
  deliver(WM_KEYUP, 'A');
  EXPECT_FALSE(down('A'));
  // Codes outside the key range, here -1 and 0x1FF, read as 0 rather than failing.
  EXPECT_EQ(GetKeyState(-1), 0);
  EXPECT_EQ(GetKeyState(0x1FF), 0);
}

TEST_F(InputState, EitherSideHoldsTheModifierAndSystemKeysCount) {
  // Right Ctrl and right Alt carry the extended-key bit; right Shift has its own scan code.
  const LPARAM extended = LPARAM{1} << 24, right_shift_scan = LPARAM{0x36} << 16;
  deliver(WM_KEYDOWN, VK_CONTROL, extended);
  EXPECT_TRUE(down(VK_RCONTROL));
  EXPECT_FALSE(down(VK_LCONTROL));
  deliver(WM_KEYDOWN, VK_LCONTROL);
  deliver(WM_KEYUP, VK_CONTROL, extended);
  // VK_CONTROL stays down while either side is held; it goes up only when both are released.
  EXPECT_TRUE(down(VK_CONTROL)) << "the left one is still held";
  deliver(WM_KEYUP, VK_LCONTROL);
  EXPECT_FALSE(down(VK_CONTROL));

  deliver(WM_KEYDOWN, VK_SHIFT, right_shift_scan);
  EXPECT_TRUE(down(VK_RSHIFT));
  EXPECT_TRUE(down(VK_SHIFT));
  // Releasing by the side-specific code VK_RSHIFT also releases the generic VK_SHIFT.
  deliver(WM_KEYUP, VK_RSHIFT);
  EXPECT_FALSE(down(VK_SHIFT));

  // WM_SYSKEYDOWN counts as a press like WM_KEYDOWN. Without the extended bit, Alt is taken as the
  // left one.
  deliver(WM_SYSKEYDOWN, VK_MENU);
  EXPECT_TRUE(down(VK_MENU));
  EXPECT_TRUE(down(VK_LMENU));
  deliver(WM_SYSKEYUP, VK_MENU);
  EXPECT_FALSE(down(VK_MENU));
}

TEST_F(InputState, MouseButtonsFollowButtonMessages) {
  const struct {
    UINT press, release;
    int vk;
  } buttons[] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, VK_LBUTTON},
                 {WM_LBUTTONDBLCLK, WM_LBUTTONUP, VK_LBUTTON},
                 {WM_RBUTTONDOWN, WM_RBUTTONUP, VK_RBUTTON},
                 {WM_MBUTTONDOWN, WM_MBUTTONUP, VK_MBUTTON}};
  for (const auto &b : buttons) {
    deliver(b.press, 0, MAKELPARAM(1, 1));
    EXPECT_TRUE(down(b.vk)) << b.press;
    deliver(b.release, 0, MAKELPARAM(1, 1));
    EXPECT_FALSE(down(b.vk)) << b.release;
  }
}

TEST_F(InputState, EachThreadHasItsOwnKeyState) {
  deliver(WM_KEYDOWN, VK_CONTROL);
  bool other_sees = true;
  // The other thread reads its own key state, in which Control was never pressed.
  std::thread([&] { other_sees = down(VK_CONTROL); }).join();
  EXPECT_FALSE(other_sees);
  EXPECT_TRUE(down(VK_CONTROL));
}

TEST_F(InputState, PointsMoveBetweenScreenAndNestedClientAreas) {
  HWND top = CreateWindowExW(0, L"Recorder", L"", WS_CAPTION, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top);
  HWND child =
      CreateWindowExW(0, L"Recorder", L"", WS_CHILD | WS_BORDER, 5, 6, 100, 80, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(child);
  HWND grandchild = CreateWindowExW(0, L"Recorder", L"", WS_CHILD, 7, 8, 20, 20, child, nullptr, nullptr, nullptr);
  ASSERT_TRUE(grandchild);

  // Client origins: top 10+3, 20+3+23; child adds 5+3, 6+3; grandchild (no frame) adds 7, 8.
  const struct {
    HWND h;
    LONG x, y;
  } origins[] = {{top, 13, 46}, {child, 21, 55}, {grandchild, 28, 63}, {GetDesktopWindow(), 0, 0}};
  // Each point goes to the screen and back. It must return to (1, 2), so the two conversions are
  // exact inverses. The desktop's client origin is the screen origin.
  for (const auto &o : origins) {
    POINT p{1, 2};
    ASSERT_TRUE(ClientToScreen(o.h, &p));
    EXPECT_EQ(p.x, o.x + 1);
    EXPECT_EQ(p.y, o.y + 2);
    ASSERT_TRUE(ScreenToClient(o.h, &p));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
  }
  POINT p{0, 0};
  ASSERT_TRUE(ScreenToClient(child, &p));
  // Screen (0, 0) lies 21 units left of the child's client origin, so x comes out as -21.
  EXPECT_EQ(p.x, -21) << "points left of the window come out negative";

  // After the move, the grandchild's client origin is x = 100+3+5+3+7 = 118 and y = 100+3+23+6+3+8
  // = 143.
  ASSERT_TRUE(MoveWindow(top, 100, 100, 300, 200, TRUE));
  p = POINT{0, 0};
  ASSERT_TRUE(ClientToScreen(grandchild, &p));
  EXPECT_EQ(p.x, 118);
  EXPECT_EQ(p.y, 143);

  // A null point fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(ScreenToClient(child, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Destroying the top window also destroys its children. After that, the child's handle is
  // invalid and the point is left untouched.
  ASSERT_TRUE(DestroyWindow(top));
  p = POINT{5, 5};
  EXPECT_FALSE(ClientToScreen(child, &p));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(p.x, 5);
}

}  // namespace
