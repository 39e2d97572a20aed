// States that markup attributes stand for: the disabled attribute disables, in selectors and in the controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_test.h"

using htmlayout::dom::element;
namespace t = platform::htmlayout::test;

namespace {

// Counts the behaviour events the controls report to the window (clicks, state changes).
struct window_count : htmlayout::event_handler {
  int events = 0;
  window_count() : event_handler(HANDLE_BEHAVIOR_EVENT) {}
  BOOL handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) override {
    if (!(p.cmd & SINKING) && p.cmd != VISUAL_STATUS_CHANGED) ++events;
    return FALSE;
  }
};

std::string ids(const std::vector<element>& list) {
  std::string s;
  for (auto& e : list) {
    std::wstring id = e.attribute("id");
    s += (s.empty() ? "" : " ") + std::string(id.begin(), id.end());
  }
  return s;
}

}  // namespace

TEST(States, DisabledAttributeDisablesUntilTheAttributeOrTheStateGoes) {
  window_count log;
  t::document doc;
  ASSERT_TRUE(
      doc.load("<button id=b disabled>b</button><input id=c type=checkbox disabled>"
               "<div id=box disabled=disabled><button id=inner>i</button></div><button id=on>on</button>"));
  HTMLayoutWindowAttachEventHandler(doc.hwnd(), &htmlayout::event_handler::element_proc, &log, HANDLE_BEHAVIOR_EVENT);
  element root = doc.root(), b = doc.find("#b"), c = doc.find("#c"), inner = doc.find("#inner"), on = doc.find("#on");
  EXPECT_EQ("b c box", ids(root.find_all(":disabled")));
  EXPECT_EQ("inner on", ids(root.find_all("button:enabled")));
  EXPECT_FALSE(b.enabled());
  EXPECT_FALSE(inner.enabled());  // inside a disabled element
  // Clicks and keys do nothing to disabled controls.
  t::click(b);
  t::key(b, 0x20);
  t::click(c);
  t::click(inner);
  EXPECT_FALSE(c.get_state(STATE_CHECKED));
  EXPECT_EQ(0, log.events);
  // The application enables by clearing the state (the attribute stays as written) or by removing the attribute.
  b.set_state(0, STATE_DISABLED);
  EXPECT_TRUE(b.get_attribute("disabled"));
  t::click(b);
  EXPECT_EQ(2, log.events);  // press, click
  c.remove_attribute("disabled");
  t::click(c);
  EXPECT_TRUE(c.get_state(STATE_CHECKED));
  // And disables by setting it.
  log.events = 0;
  on.set_attribute("disabled", L"");
  EXPECT_TRUE(on.get_state(STATE_DISABLED));
  t::click(on);
  EXPECT_EQ(0, log.events);
  EXPECT_EQ("box on", ids(root.find_all(":disabled")));
}
