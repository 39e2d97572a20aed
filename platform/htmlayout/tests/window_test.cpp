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

struct host_window : htmlayout::event_handler {
  HWND hwnd = nullptr;
  std::vector<std::string> events;
  std::vector<UINT> unhandled;
  host_window() : event_handler(HANDLE_BEHAVIOR_EVENT) {}

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    BOOL handled = FALSE;
    LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
    if (handled) return r;
    if (auto* self = reinterpret_cast<host_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      if (msg == WM_KEYDOWN) self->unhandled.push_back(static_cast<UINT>(wp));
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) override {
    if (p.cmd & SINKING) return FALSE;
    events.push_back(std::to_string(p.cmd) + ":" + element(he).get_element_type());
    return FALSE;
  }
};

void pump_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class WindowBinding : public platform::testing::machine_test {
 protected:
  host_window host;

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
    if (IsWindow(host.hwnd)) DestroyWindow(host.hwnd);
    machine_test::TearDown();
  }
  bool load(const std::string& html) {
    return HTMLayoutLoadHtml(host.hwnd, reinterpret_cast<LPCBYTE>(html.data()), static_cast<UINT>(html.size()));
  }
  element find(const char* sel) { return element::root_element(host.hwnd).find_first(sel); }
};

}  // namespace

TEST_F(WindowBinding, MouseMessagesReachTheElementUnderThePointer) {
  ASSERT_TRUE(
      load("<style>body{margin:0} div{height:40px}</style><body><div>a</div><button id=b>OK</button>"
           "</body>"));
  RECT r = find("#b").get_location(VIEW_RELATIVE | BORDER_BOX);
  LPARAM at = MAKELPARAM(r.left + 5, r.top + 5);
  SendMessageW(host.hwnd, WM_LBUTTONDOWN, 0x0001 /* left button */, at);
  SendMessageW(host.hwnd, WM_LBUTTONUP, 0, at);
  EXPECT_EQ((std::vector<std::string>{"1:button", "0:button"}), host.events);
}

TEST_F(WindowBinding, PostedEventsArriveThroughTheWindowsQueue) {
  ASSERT_TRUE(load("<div id=list>x</div>"));
  element list = find("#list");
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
  HTMLayoutProcND(host.hwnd, WM_KEYDOWN, 0x74 /* F5 */, 0, &handled);
  EXPECT_FALSE(handled);
}

TEST_F(WindowBinding, SizeSetsTheViewportAndDestroyDetachesBehaviours) {
  ASSERT_TRUE(load("<style>html,body{margin:0;height:100%} #f{height:*}</style><body><div id=f>f</div></body>"));
  SendMessageW(host.hwnd, WM_SIZE, 0, MAKELPARAM(321, 123));
  RECT r = find("#f").get_location(VIEW_RELATIVE | BORDER_BOX);
  EXPECT_EQ(123, r.bottom - r.top);
  EXPECT_EQ(321, r.right - r.left);

  struct watch : htmlayout::event_handler {
    int detached_count = 0;
    void detached(HELEMENT) override { ++detached_count; }
  } w;
  find("#f").attach_event_handler(&w);
  DestroyWindow(host.hwnd);
  EXPECT_EQ(1, w.detached_count);
  HELEMENT root = nullptr;
  EXPECT_EQ(HLDOM_INVALID_HWND, HTMLayoutGetRootElement(host.hwnd, &root));
}
