// Keyboard focus: Tab and Shift+Tab walk the focusable elements ("tabindex" first, then document order), and
// every way of leaving an element (Tab, a click elsewhere, its panel switched away, the window closing) makes
// it lose the focus.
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
namespace t = platform::htmlayout::test;

namespace {

constexpr UINT kTab = 0x09;

std::string id_of(HELEMENT he) {
  LPCWSTR id = nullptr;
  if (!he || HTMLayoutGetAttributeByName(he, "id", &id) != HLDOM_OK || !id) return "(none)";
  std::string s;
  for (const wchar_t* p = id; *p; ++p) s += static_cast<char>(*p);
  return s;
}

// Records the focus events that reach the root (bubbling).
struct focus_log : htmlayout::event_handler {
  std::vector<std::string> log;
  focus_log() : event_handler(HANDLE_FOCUS | HANDLE_KEY) {}
  BOOL handle_focus(HELEMENT, FOCUS_PARAMS& p) override {
    if (!(p.cmd & SINKING)) log.push_back(id_of(p.target) + (p.cmd == FOCUS_GOT ? ":got" : ":lost"));
    return FALSE;
  }
  std::vector<UINT> keys;  // the keys that bubbled up unhandled
  BOOL handle_key(HELEMENT, KEY_PARAMS& p) override {
    if (!(p.cmd & SINKING) && p.cmd == KEY_DOWN) keys.push_back(p.key_code);
    return FALSE;
  }
};

const char kForm[] =
    "<div id=page>"
    "<input id=a> <span id=label>text</span> <button id=b>b</button>"
    "<input id=off disabled> <div style='display:none'><input id=hidden></div>"
    "<div id=plain>not focusable</div> <div id=t0 tabindex=0>t0</div> <div id=neg tabindex=-1>neg</div>"
    "<input id=c> <input id=second tabindex=2> <input id=first tabindex=1>"
    "</div>";

}  // namespace

TEST(FocusNavigation, TabWalksTheTabOrderAndShiftTabWalksItBack) {
  t::document doc;
  ASSERT_TRUE(doc.load(kForm));
  // From nothing focused: the numbered ones first, then document order; disabled, hidden, plain and negative
  // ones are skipped; the order wraps around.
  std::vector<std::string> forward;
  for (int i = 0; i < 7; ++i) {
    HELEMENT f = t::focused(doc.hwnd());
    t::key(f ? f : doc.root(), kTab);
    forward.push_back(id_of(t::focused(doc.hwnd())));
  }
  EXPECT_EQ((std::vector<std::string>{"first", "second", "a", "b", "t0", "c", "first"}), forward);
  std::vector<std::string> back;
  for (int i = 0; i < 3; ++i) {
    t::key(t::focused(doc.hwnd()), kTab, SHIFT_KEY_PRESSED);
    back.push_back(id_of(t::focused(doc.hwnd())));
  }
  EXPECT_EQ((std::vector<std::string>{"c", "t0", "b"}), back);
  // An element out of the order (tabindex -1) still takes a click, and Tab goes on from where it stands.
  t::click(element(doc.find("#neg")));
  EXPECT_EQ(doc.find("#neg"), t::focused(doc.hwnd()));
  t::key(t::focused(doc.hwnd()), kTab);
  EXPECT_EQ("first", id_of(t::focused(doc.hwnd()))) << "not in the order: Tab starts it again";
}

TEST(FocusNavigation, TabLeavesTheBoxWithLostThenGotAndGoesNoFurther) {
  t::document doc;
  ASSERT_TRUE(doc.load(kForm));
  focus_log watch;
  element(doc.root()).attach_event_handler(&watch);
  t::type(doc.find("#a"), L"21");
  watch.log.clear();
  t::key(doc.find("#a"), kTab);
  EXPECT_EQ((std::vector<std::string>{"a:lost", "b:got"}), watch.log);
  EXPECT_EQ(L"21", element(doc.find("#a")).text()) << "the box keeps its text";
  // The bubbling handlers see Tab before it moves the focus (a handler that takes it keeps the focus where it
  // is); Ctrl+Tab is no navigation.
  EXPECT_EQ((std::vector<UINT>{kTab}), watch.keys);
  t::key(doc.find("#b"), kTab, CONTROL_KEY_PRESSED);
  EXPECT_EQ(doc.find("#b"), t::focused(doc.hwnd()));
  element(doc.root()).detach_event_handler(&watch);
}

TEST(FocusNavigation, AClickOnNothingFocusableOrAPanelSwitchedAwayLeavesTheBox) {
  t::document doc;
  ASSERT_TRUE(
      doc.load("<div id=tabs style='behavior: tabs'><ul><li id=h1 panel=p1>one</li><li id=h2 panel=p2>two</li></ul>"
               "<div name=p1><input id=a> <span id=label>label</span></div><div name=p2><input id=z></div></div>"));
  focus_log watch;
  element(doc.root()).attach_event_handler(&watch);
  t::focus(doc.find("#a"));
  t::click(element(doc.find("#label")));
  EXPECT_EQ(nullptr, t::focused(doc.hwnd()));
  EXPECT_EQ((std::vector<std::string>{"a:got", "a:lost"}), watch.log);

  watch.log.clear();
  t::focus(doc.find("#a"));
  element(doc.find("#h2")).send_event(ACTIVATE_CHILD, 0, element(doc.find("#h2")));
  EXPECT_EQ(nullptr, t::focused(doc.hwnd())) << "the box is on the panel switched away";
  EXPECT_EQ((std::vector<std::string>{"a:got", "a:lost"}), watch.log);
  element(doc.root()).detach_event_handler(&watch);
}

namespace {

class FocusInWindow : public platform::testing::machine_test {};

LRESULT CALLBACK engine_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  BOOL handled = FALSE;
  LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  return handled ? r : DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// Tab from the window's queue moves the focus and is not handed back to the host; closing the window takes
// the focus from the box while the document is still whole.
TEST_F(FocusInWindow, TabIsTheEnginesAndClosingTheWindowLeavesTheBox) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &engine_proc;
  wc.lpszClassName = L"FocusTestWindow";
  ASSERT_NE(0, RegisterClassExW(&wc));
  HWND hwnd = CreateWindowExW(0, L"FocusTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(nullptr, hwnd);
  const std::string html = "<input id=a><input id=b>";
  ASSERT_TRUE(HTMLayoutLoadHtml(hwnd, reinterpret_cast<LPCBYTE>(html.data()), static_cast<UINT>(html.size())));
  element root = element::root_element(hwnd);
  root.find_first("#a").set_state(STATE_FOCUS);
  BOOL handled = FALSE;
  HTMLayoutProcND(hwnd, WM_KEYDOWN, kTab, 0, &handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(root.find_first("#b").get_state(STATE_FOCUS));

  struct text_at_leaving : htmlayout::event_handler {
    std::wstring seen;
    bool lost = false;
    text_at_leaving() : event_handler(HANDLE_FOCUS) {}
    BOOL handle_focus(HELEMENT, FOCUS_PARAMS& p) override {
      if (!(p.cmd & SINKING) && p.cmd == FOCUS_LOST) {
        lost = true;
        seen = element(p.target).text();
      }
      return FALSE;
    }
  } watch;
  root.attach_event_handler(&watch);
  t::type(root.find_first("#b"), L"30");
  DestroyWindow(hwnd);
  EXPECT_TRUE(watch.lost);
  EXPECT_EQ(L"30", watch.seen);
  UnregisterClassW(L"FocusTestWindow", nullptr);
}
