// The engine bound to a window of the window system: messages, posted events through the queue, destruction.
#include <gtest/gtest.h>
#include <windows.h>
#include <winuser.h>

#include <string>
#include <vector>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_test.h"
#include "platform/testing/test_machine.h"

using htmlayout::dom::element;

namespace {

// Serves as both the window procedure and the window-level behaviour handler. events records
// bubbling behaviour events as "cmd:tag". unhandled records the WM_KEYDOWN codes the engine did
// not take.
struct host_window : htmlayout::event_handler {
  HWND hwnd = nullptr;
  std::vector<std::string> events;
  std::vector<UINT> unhandled;
  host_window() : event_handler(HANDLE_BEHAVIOR_EVENT) {}

  // The engine sees every message first and its result is returned when it handles it. Everything
  // else goes to DefWindowProcW. self is null until SetUp stores it, so messages sent during
  // CreateWindowExW record nothing.
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    BOOL handled = FALSE;
    LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
    if (handled) return r;
    if (auto* self = reinterpret_cast<host_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      if (msg == WM_KEYDOWN) self->unhandled.push_back(static_cast<UINT>(wp));
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) override {
    // The sinking phase is skipped so that each event is recorded once.
    if (p.cmd & SINKING) return FALSE;
    events.push_back(std::to_string(p.cmd) + ":" + element(he).get_element_type());
    return FALSE;
  }
};

// Dispatches whatever the thread has queued without waiting. There is no TranslateMessage, so
// key-downs never become WM_CHAR; the tests post WM_CHAR themselves.
void pump_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class WindowBinding : public platform::testing::machine_test {
 protected:
  host_window host;

  // The host pointer is stored in the window's user data and the handler attached only after the
  // window exists, and proc tolerates the gap before that.
  void SetUp() override {
    machine_test::SetUp();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &host_window::proc;
    wc.lpszClassName = L"HtmlayoutTestWindow";
    ASSERT_NE(0, RegisterClassExW(&wc));
    host.hwnd = CreateWindowExW(0, L"HtmlayoutTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(nullptr, host.hwnd);
    SetWindowLongPtrW(host.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&host));
    HTMLayoutWindowAttachEventHandler(host.hwnd, &htmlayout::event_handler::element_proc, &host, HANDLE_BEHAVIOR_EVENT);
  }
  void TearDown() override {
    // Some tests destroy the window themselves, so this checks that it still exists first.
    if (IsWindow(host.hwnd)) DestroyWindow(host.hwnd);
    machine_test::TearDown();
  }
  bool load(const std::string& html) {
    return HTMLayoutLoadHtml(host.hwnd, reinterpret_cast<LPCBYTE>(html.data()), static_cast<UINT>(html.size()));
  }
  // Searches from the current root on each call, so the result reflects the document as it stands.
  element find(const char* sel) { return element::root_element(host.hwnd).find_first(sel); }
};

}  // namespace

TEST_F(WindowBinding, MouseMessagesReachTheElementUnderThePointer) {
  ASSERT_TRUE(
      load("<style>body{margin:0} div{height:40px}</style><body><div>a</div><button id=b>OK</button>"
           "</body>"));
  RECT r = find("#b").get_location(VIEW_RELATIVE | BORDER_BOX);
  // body has no margin and the div is 40px tall, so the button sits below it. This point is 5px
  // inside the button's border box.
  LPARAM at = MAKELPARAM(r.left + 5, r.top + 5);
  SendMessageW(host.hwnd, WM_LBUTTONDOWN, 0x0001 /* left button */, at);
  SendMessageW(host.hwnd, WM_LBUTTONUP, 0, at);
  // One event comes on the button going down (cmd 1) and one on release (cmd 0), in that order.
  EXPECT_EQ((std::vector<std::string>{"1:button", "0:button"}), host.events);
}

TEST_F(WindowBinding, PostedEventsArriveThroughTheWindowsQueue) {
  ASSERT_TRUE(load("<div id=list>x</div>"));
  element list = find("#list");
  // The event is only queued, so nothing is recorded until the queue is pumped.
  list.post_event(TABLE_ROW_CLICK, 5, list);
  EXPECT_TRUE(host.events.empty());
  pump_messages();
  EXPECT_EQ((std::vector<std::string>{"130:div"}), host.events);
}

TEST_F(WindowBinding, KeysNobodyTookGoBackToTheHost) {
  ASSERT_TRUE(load("<input id=e value=ab>"));
  element e = find("#e");
  e.set_state(STATE_FOCUS);
  SendMessageW(host.hwnd, WM_CHAR, L'c', 0);
  EXPECT_EQ(L"abc", e.text());
  BOOL handled = TRUE;
  // handled is preset to TRUE, so the check proves the engine cleared it for an F5 it did not
  // take.
  HTMLayoutProcND(host.hwnd, WM_KEYDOWN, 0x74 /* F5 */, 0, &handled);
  EXPECT_FALSE(handled);
}

TEST_F(WindowBinding, SizeSetsTheViewportAndDestroyDetachesBehaviours) {
  ASSERT_TRUE(load("<style>html,body{margin:0;height:100%} #f{height:*}</style><body><div id=f>f</div></body>"));
  // lParam packs the width (321) into the low word and the height (123) into the high word.
  // Because html and body are 100% high and #f is height:*, #f fills exactly 321 by 123.
  SendMessageW(host.hwnd, WM_SIZE, 0, MAKELPARAM(321, 123));
  RECT r = find("#f").get_location(VIEW_RELATIVE | BORDER_BOX);
  EXPECT_EQ(123, r.bottom - r.top);
  EXPECT_EQ(321, r.right - r.left);

  struct watch : htmlayout::event_handler {
    int detached_count = 0;
    void detached(HELEMENT) override { ++detached_count; }
  } w;
  find("#f").attach_event_handler(&w);
  // Destroying the window detaches #f's handler once. After that the handle no longer names a
  // bound window.
  DestroyWindow(host.hwnd);
  EXPECT_EQ(1, w.detached_count);
  HELEMENT root = nullptr;
  EXPECT_EQ(HLDOM_INVALID_HWND, HTMLayoutGetRootElement(host.hwnd, &root));
}

namespace {

// What an element saw of the modifier keys in its bubbling key and mouse events.
struct modifier_watch : htmlayout::event_handler {
  std::vector<std::pair<UINT, UINT>> keys, mice;  // (cmd, alt_state)
  std::vector<POINT> wheel_at;
  modifier_watch() : event_handler(HANDLE_KEY | HANDLE_MOUSE) {}
  BOOL handle_key(HELEMENT, KEY_PARAMS& p) override {
    if (!(p.cmd & SINKING)) keys.emplace_back(p.cmd, p.alt_state);
    return FALSE;
  }
  BOOL handle_mouse(HELEMENT, MOUSE_PARAMS& p) override {
    if (p.cmd & SINKING) return FALSE;
    // Masking with 0xFF strips the flag bits and leaves the base command.
    if ((p.cmd & 0xFF) == MOUSE_DOWN || (p.cmd & 0xFF) == MOUSE_WHEEL) mice.emplace_back(p.cmd & 0xFF, p.alt_state);
    if ((p.cmd & 0xFF) == MOUSE_WHEEL) wheel_at.push_back(p.pos);
    return FALSE;
  }
};

// Real input arrives through the queue: that is where the thread's key state is kept.
void post_and_pump(HWND h, UINT msg, WPARAM wp, LPARAM lp = 0) {
  // An ASSERT failure here returns only from this helper; the test goes on.
  ASSERT_TRUE(PostMessageW(h, msg, wp, lp));
  pump_messages();
}

}  // namespace

TEST_F(WindowBinding, KeyEventsCarryTheModifiersHeldOnTheThread) {
  ASSERT_TRUE(load("<div id=d>x</div>"));
  element d = find("#d");
  d.set_state(STATE_FOCUS);
  modifier_watch watch;
  d.attach_event_handler(&watch);

  post_and_pump(host.hwnd, WM_KEYDOWN, VK_SHIFT);
  post_and_pump(host.hwnd, WM_KEYDOWN, VK_CONTROL);
  post_and_pump(host.hwnd, WM_KEYDOWN, 'A');
  post_and_pump(host.hwnd, WM_KEYUP, VK_SHIFT);
  post_and_pump(host.hwnd, WM_KEYUP, VK_CONTROL);
  post_and_pump(host.hwnd, WM_SYSKEYDOWN, VK_MENU);
  post_and_pump(host.hwnd, WM_CHAR, L'a');
  post_and_pump(host.hwnd, WM_SYSKEYUP, VK_MENU);
  post_and_pump(host.hwnd, WM_KEYDOWN, 'B');

  // Nine messages give seven entries: the WM_SYSKEYDOWN and WM_SYSKEYUP for Alt report nothing.
  // Releasing Shift leaves Control held, and the Alt that is still down shows on the character.
  const UINT both = SHIFT_KEY_PRESSED | CONTROL_KEY_PRESSED;
  EXPECT_EQ((std::vector<std::pair<UINT, UINT>>{{KEY_DOWN, SHIFT_KEY_PRESSED},
                                                {KEY_DOWN, both},
                                                {KEY_DOWN, both},
                                                {KEY_UP, CONTROL_KEY_PRESSED},
                                                {KEY_UP, 0},
                                                {KEY_CHAR, ALT_KEY_PRESSED},
                                                {KEY_DOWN, 0}}),
            watch.keys);
  DestroyWindow(host.hwnd);  // the watch detaches while it lives
}

TEST_F(WindowBinding, ClicksCarryTheModifiersAndTheWheelFindsTheElementFromTheScreen) {
  ASSERT_TRUE(load("<style>body{margin:0} div{height:40px}</style><body><div id=a>a</div><div id=b>b</div></body>"));
  ASSERT_TRUE(MoveWindow(host.hwnd, 100, 50, 400, 300, TRUE));
  modifier_watch a, b;
  find("#a").attach_event_handler(&a);
  find("#b").attach_event_handler(&b);
  RECT rb = find("#b").get_location(VIEW_RELATIVE | BORDER_BOX);
  const LPARAM on_b = MAKELPARAM(rb.left + 5, rb.top + 5);

  // In the first click Shift is held on the thread and wParam names only the button. In the
  // second, Control comes only from MK_CONTROL in wParam, because Shift was released before it.
  post_and_pump(host.hwnd, WM_KEYDOWN, VK_SHIFT);
  post_and_pump(host.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, on_b);
  post_and_pump(host.hwnd, WM_LBUTTONUP, 0, on_b);
  post_and_pump(host.hwnd, WM_KEYUP, VK_SHIFT);
  post_and_pump(host.hwnd, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, on_b);
  post_and_pump(host.hwnd, WM_LBUTTONUP, 0, on_b);
  // Only the presses are recorded; button-ups are filtered out in handle_mouse.
  EXPECT_EQ((std::vector<std::pair<UINT, UINT>>{{MOUSE_DOWN, SHIFT_KEY_PRESSED}, {MOUSE_DOWN, CONTROL_KEY_PRESSED}}),
            b.mice);

  // The pointer last stood over #b; the wheel turns over #a, whose screen position the message names.
  POINT on_a{3, 4};
  // WM_MOUSEWHEEL carries screen coordinates. Moving the window to 100,50 makes them differ from
  // the client point, as the next check confirms.
  ASSERT_TRUE(ClientToScreen(host.hwnd, &on_a));
  EXPECT_NE(on_a.x, 3);
  // The high word of wParam is the delta, -120, one notch. Its low word has no modifier flags and
  // Shift was released, which is why alt_state is 0 below.
  post_and_pump(host.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(on_a.x, on_a.y));
  ASSERT_EQ(1u, a.wheel_at.size());
  // The element gets back the view-relative point 3,4 the test started from, not the screen point
  // posted.
  EXPECT_EQ(3, a.wheel_at[0].x);
  EXPECT_EQ(4, a.wheel_at[0].y);
  EXPECT_EQ((std::pair<UINT, UINT>{MOUSE_WHEEL, 0}), a.mice.back());
  EXPECT_TRUE(b.wheel_at.empty());
  DestroyWindow(host.hwnd);  // the watches detach while they live
}
