// The box model: heights, boxes, scrolling with fixed rows, size and draw events, visibility; enough for a
// list that keeps a window's worth of row elements.
#include <gtest/gtest.h>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_test.h"

using htmlayout::dom::element;
namespace t = platform::htmlayout::test;

namespace {

int height(const RECT& r) { return r.bottom - r.top; }

const char kList[] =
    "<style>"
    "body { margin: 0 }"
    "#list { height: 200px; padding: 5px; border: 1px solid black }"
    ".head { height: 30px }"
    ".row { height: 20px; margin: 2px 0; border-width: 1px; flow: horizontal }"
    "</style>"
    "<body><div id=list fixedrows=1><div class=head id=head>h</div></div></body>";

}  // namespace

TEST(Layout, BoxesOfRowsAndTheScrollableArea) {
  t::document doc(400, 600);
  ASSERT_TRUE(doc.load(kList));
  element list = doc.find("#list");
  for (int i = 0; i < 30; ++i) {
    element row = element::create("div");
    row.set_attribute("class", L"row");
    row.set_attribute("id", (L"r" + std::to_wstring(i)).c_str());
    row.append(element::create("div", L"cell a"));
    row.append(element::create("div", L"cell b"));
    list.append(row);
  }
  RECT r{};
  ASSERT_EQ(HLDOM_OK, HTMLayoutGetElementLocation(list, &r, SCROLLABLE_AREA | SELF_RELATIVE));
  EXPECT_EQ(200 - 30, height(r));  // the content box less the fixed header row
  element row = doc.find("#r0");
  ASSERT_EQ(HLDOM_OK, HTMLayoutGetElementLocation(row, &r, MARGIN_BOX | SELF_RELATIVE));
  EXPECT_EQ(26, height(r));  // 20 + 2 borders + 2 margins
  ASSERT_EQ(HLDOM_OK, HTMLayoutGetElementLocation(row, &r, BORDER_BOX | SELF_RELATIVE));
  EXPECT_EQ(22, height(r));
  EXPECT_EQ(0, r.top);  // self-relative: the border box starts at its own origin
  ASSERT_EQ(HLDOM_OK, HTMLayoutGetElementLocation(list, &r, BORDER_BOX | ROOT_RELATIVE));
  EXPECT_EQ(200 + 2 * 5 + 2 * 1, height(r));

  // Adjacent margins collapse: rows follow each other at 22 + 2 pixels.
  RECT a{}, b{};
  HTMLayoutGetElementLocation(doc.find("#r0"), &a, BORDER_BOX | VIEW_RELATIVE);
  HTMLayoutGetElementLocation(doc.find("#r1"), &b, BORDER_BOX | VIEW_RELATIVE);
  EXPECT_EQ(24, b.top - a.top);
}

TEST(Layout, ScrollToViewMovesTheContentButNotTheFixedRows) {
  t::document doc(400, 600);
  ASSERT_TRUE(doc.load(kList));
  element list = doc.find("#list");
  for (int i = 0; i < 30; ++i) {
    element row = element::create("div");
    row.set_attribute("class", L"row");
    list.append(row);
  }
  RECT head_before{}, head_after{}, area{}, row{};
  HTMLayoutGetElementLocation(doc.find("#head"), &head_before, BORDER_BOX | VIEW_RELATIVE);
  element tenth = list.child(10);
  ASSERT_EQ(HLDOM_OK, HTMLayoutScrollToView(tenth, SCROLL_TO_TOP));
  EXPECT_GT(t::scroll_position(list), 0);
  HTMLayoutGetElementLocation(doc.find("#head"), &head_after, BORDER_BOX | VIEW_RELATIVE);
  EXPECT_EQ(head_before.top, head_after.top);
  HTMLayoutGetElementLocation(list, &area, SCROLLABLE_AREA | VIEW_RELATIVE);
  HTMLayoutGetElementLocation(tenth, &row, MARGIN_BOX | VIEW_RELATIVE);
  EXPECT_EQ(area.top, row.top);  // at the top of the scrolled band
  // The last row, scrolled into view without the flag, ends at the bottom of the band.
  element last = list.child(30);
  HTMLayoutScrollToView(last, 0);
  HTMLayoutGetElementLocation(list, &area, SCROLLABLE_AREA | VIEW_RELATIVE);
  HTMLayoutGetElementLocation(last, &row, MARGIN_BOX | VIEW_RELATIVE);
  EXPECT_EQ(area.bottom, row.bottom);
  // Already in view: nothing moves.
  int pos = t::scroll_position(list);
  HTMLayoutScrollToView(list.child(29), 0);
  EXPECT_EQ(pos, t::scroll_position(list));
}

TEST(Layout, FlexAndPercentHeightsFillTheViewport) {
  t::document doc(300, 500);
  ASSERT_TRUE(
      doc.load("<style>html, body { margin: 0; height: 100% } #top { height: 100px } #fill { height: * }"
               "</style><body><div id=top>t</div><div id=fill>f</div></body>"));
  RECT r{};
  HTMLayoutGetElementLocation(doc.find("#fill"), &r, BORDER_BOX | VIEW_RELATIVE);
  EXPECT_EQ(400, height(r));
  t::set_viewport(doc.hwnd(), 300, 700);
  HTMLayoutGetElementLocation(doc.find("#fill"), &r, BORDER_BOX | VIEW_RELATIVE);
  EXPECT_EQ(600, height(r));
}

TEST(Layout, SizeEventsOnResizeAndDrawEventsOnPaint) {
  t::document doc(300, 500);
  ASSERT_TRUE(
      doc.load("<style>body { margin: 0; height: 100% } #box { height: * }</style>"
               "<body><div id=box>b</div></body>"));
  struct probe : htmlayout::event_handler {
    int sizes = 0, draws = 0;
    probe() : event_handler(HANDLE_SIZE | HANDLE_DRAW) {}
    void handle_size(HELEMENT) override { ++sizes; }
    BOOL handle_draw(HELEMENT, DRAW_PARAMS& p) override {
      ++draws;
      EXPECT_EQ(DRAW_CONTENT, p.cmd);
      return FALSE;
    }
  } p;
  element box = doc.find("#box");
  box.attach_event_handler(&p);
  t::paint(doc.hwnd());
  EXPECT_EQ(1, p.sizes);  // first measured
  EXPECT_EQ(1, p.draws);
  t::paint(doc.hwnd());
  EXPECT_EQ(1, p.sizes);  // unchanged
  EXPECT_EQ(2, p.draws);
  t::set_viewport(doc.hwnd(), 300, 200);
  EXPECT_EQ(2, p.sizes);
  box.set_style_attribute("display", L"none");
  t::paint(doc.hwnd());
  EXPECT_EQ(2, p.draws);  // hidden elements are not drawn
  box.detach_event_handler(&p);
}

TEST(Layout, VisibilityFollowsDisplayAndVisibilityOfAncestors) {
  t::document doc;
  ASSERT_TRUE(
      doc.load("<div id=a><div id=b><span id=c>c</span></div></div><div id=d style='visibility:collapse'>"
               "<p id=e>e</p></div>"));
  EXPECT_TRUE(element(doc.find("#c")).visible());
  element(doc.find("#a")).set_style_attribute("display", L"none");
  EXPECT_FALSE(element(doc.find("#c")).visible());
  EXPECT_FALSE(element(doc.find("#e")).visible());
  element detached = doc.find("#b");
  detached.detach();
  EXPECT_FALSE(detached.visible());  // out of the document
}

TEST(Layout, MinimalWidthAndHeightOfTheDocument) {
  t::document doc;
  ASSERT_TRUE(
      doc.load("<style>body { margin: 0 } #w { width: 320px } p { height: 40px; margin: 0 }</style>"
               "<body><div id=w><p>a</p><p>b</p></div></body>"));
  EXPECT_EQ(320u, HTMLayoutGetMinWidth(doc.hwnd()));
  EXPECT_EQ(80u, HTMLayoutGetMinHeight(doc.hwnd(), 320));
  // The document's own minimum holds over shorter content (a window sized by it is not cut), not over taller.
  for (const auto& [min_height, expected] : {std::pair{"200px", 200u}, {"50px", 80u}}) {
    t::document sized;
    ASSERT_TRUE(sized.load(std::string("<style>html { min-height: ") + min_height +
                           " } body { margin: 0 } p { height: 40px; margin: 0 }</style><body><p>a</p><p>b</p></body>"));
    EXPECT_EQ(expected, HTMLayoutGetMinHeight(sized.hwnd(), 320)) << min_height;
  }
}

TEST(Layout, BlocksStackInDocumentOrder) {
  t::document doc(400, 400);
  ASSERT_TRUE(
      doc.load("<style>body{margin:0} div{height:50px}</style><body><div id=a>a</div>"
               "<div id=b><span id=s>s</span></div></body>"));
  RECT r{};
  HTMLayoutGetElementLocation(doc.find("#s"), &r, BORDER_BOX | VIEW_RELATIVE);
  EXPECT_EQ(50, r.top);
}
