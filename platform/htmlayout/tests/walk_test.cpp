// Selection and visiting walks whose callbacks change the tree: every element still there is visited once.
#include <gtest/gtest.h>

#include <string>

#include "htmlayout_dom.hpp"
#include "htmlayout_test.h"

using htmlayout::dom::element;
using platform::htmlayout::test::document;

namespace {

const char kPage[] =
    "<div id=top><ul id=l><li id=a><b id=a1>x</b></li><li id=b>y</li><li id=c>z</li></ul><p id=after>w</p></div>";

// What the callback does when it meets the element with id "at": delete "victim" (or stop the walk).
struct walk_case {
  const char* at;
  const char* victim;
  const char* visited;  // ids, in order
};

const walk_case kCases[] = {
    {"", "", "l a a1 b c after"},
    {"a", "a", "l a b c after"},  // the current element: its subtree goes, its next sibling stays
    {"b", "b", "l a a1 b c after"},
    {"c", "c", "l a a1 b c after"},
    {"a", "b", "l a a1 c after"},    // a later sibling: passed over
    {"b", "a", "l a a1 b c after"},  // an earlier one: the rest goes on
    {"a1", "l", "l a a1 after"},     // an ancestor: the walk resumes after it
    {"a", "top", "l a"},             // the element the walk is under: nothing is left to visit
    {"b", "!", "l a a1 b"},          // answering TRUE still stops the walk
};

struct walk_state {
  std::string at, victim, visited;
  HWND hwnd;
};

BOOL CALLBACK on_element(HELEMENT he, LPVOID param) {
  auto* s = static_cast<walk_state*>(param);
  std::wstring wid = element(he).attribute("id");
  std::string id(wid.begin(), wid.end());
  s->visited += (s->visited.empty() ? "" : " ") + id;
  if (id != s->at) return FALSE;
  if (s->victim == "!") return TRUE;
  HELEMENT victim = element::root_element(s->hwnd).find_first(("#" + s->victim).c_str());
  EXPECT_EQ(HLDOM_OK, HTMLayoutDeleteElement(victim));
  return FALSE;
}

}  // namespace

TEST(Walks, DeletingFromTheCallbackSkipsNothingAndStopsNothing) {
  for (bool select : {true, false}) {
    for (auto& c : kCases) {
      SCOPED_TRACE(std::string(select ? "select" : "visit") + " at " + c.at + " delete " + c.victim);
      document doc;
      ASSERT_TRUE(doc.load(kPage));
      walk_state s{c.at, c.victim, "", doc.hwnd()};
      HELEMENT top = doc.find("#top");
      if (select)
        ASSERT_EQ(HLDOM_OK, HTMLayoutSelectElements(top, "*", &on_element, &s));
      else
        ASSERT_EQ(HLDOM_OK, HTMLayoutVisitElements(top, nullptr, "id", nullptr, &on_element, &s, 0));
      EXPECT_EQ(c.visited, s.visited);
    }
  }
}

TEST(Walks, SelectionsInsideTheCallbackLeaveTheOuterSelectorIntact) {
  // Over 4,096 different selectors turn the engine's selector cache over while the outer walk still needs its own.
  document doc;
  ASSERT_TRUE(doc.load(kPage));
  struct outer_state {
    HELEMENT top;
    std::string visited;
  } s{doc.find("#top"), ""};
  auto cb = [](HELEMENT he, LPVOID param) -> BOOL {
    auto* st = static_cast<outer_state*>(param);
    std::wstring id = element(he).attribute("id");
    bool first = st->visited.empty();
    st->visited += std::string(id.begin(), id.end()) + " ";
    for (int i = 0; first && i < 4200; ++i) {
      int n = 0;
      auto count = [](HELEMENT, LPVOID p) -> BOOL {
        ++*static_cast<int*>(p);
        return FALSE;
      };
      HTMLayoutSelectElements(st->top, ("#no" + std::to_string(i)).c_str(), count, &n);
    }
    return FALSE;
  };
  ASSERT_EQ(HLDOM_OK, HTMLayoutSelectElements(s.top, "li, p", cb, &s));
  EXPECT_EQ("a b c after ", s.visited);
}
