// The box model: heights, boxes, scrolling with fixed rows, size and draw events, visibility; enough for a
// list that keeps a window's worth of row elements.
#include <gtest/gtest.h>

#include <vector>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_mirror.h"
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

// A line holds its font: large text (a page's heading) gets a line tall enough for its descenders, the
// usual text keeps its 18 pixels, and a line-height the page gives wins.
TEST(Layout, ALinesHeightHoldsItsFont) {
  t::document doc(400, 300);
  ASSERT_TRUE(doc.load("<style>body { margin: 0 } h1 { font-size: 20px; margin: 0 } p { margin: 0 }"
                       "#set { font-size: 20px; line-height: 20px }</style>"
                       "<body><h1 id=h>Scanning for threats</h1><p id=p>Settings</p><p id=set>Settings</p></body>"));
  const struct {
    const char* selector;
    int height;
  } cases[] = {{"#h", 25}, {"#p", 18}, {"#set", 20}};
  for (auto& c : cases) {
    RECT r{};
    HTMLayoutGetElementLocation(doc.find(c.selector), &r, BORDER_BOX | VIEW_RELATIVE);
    EXPECT_EQ(c.height, height(r)) << c.selector;
  }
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
  // The fixed width is the content's: its padding and border, and what its ancestors put around it, come on top
  // (a window of that width shows it whole).
  t::document padded;
  ASSERT_TRUE(padded.load("<style>body { margin: 0 4px; padding: 0 16px; border-top: 4px solid } "
                          "#w { width: 300px; padding: 0 10px; border-left: 2px solid }</style>"
                          "<body><div id=w>a</div></body>"));
  EXPECT_EQ(300u + 20 + 2 + 32 + 8, HTMLayoutGetMinWidth(padded.hwnd()));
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

namespace {

RECT box(t::document& doc, const char* selector) {
  RECT r{};
  HTMLayoutGetElementLocation(doc.find(selector), &r, BORDER_BOX | VIEW_RELATIVE);
  return r;
}

std::vector<LONG> sides(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

// A horizontal flow gives a child with a width exactly that (its margin box) and shares the rest among the
// others, by their "N*" widths or equally.
TEST(Layout, HorizontalFlowHonoursWidthsAndSharesTheRest) {
  t::document doc(400, 300);
  ASSERT_TRUE(
      doc.load("<style>body { margin: 0 } #row { flow: horizontal; padding: 0 10px }</style>"
               "<body><div id=row><div id=mark style='width:20px; margin-right:4px'>x</div>"
               "<div id=label>a label</div><div id=pct style='width:25%; padding-left:5px'>p</div>"
               "<div id=two style='width:2*'>w</div></div></body>"));
  // 380 px of content: the mark takes 24, the percentage 95 + 5, and 256 are left for weights 1 and 2.
  EXPECT_EQ((std::vector<LONG>{10, 0, 30, 18}), sides(box(doc, "#mark")));
  EXPECT_EQ(34, box(doc, "#label").left) << "the label begins beside the mark, not in a column of its own";
  EXPECT_EQ(34 + 85, box(doc, "#label").right);
  EXPECT_EQ(119, box(doc, "#pct").left);
  EXPECT_EQ(119 + 100, box(doc, "#pct").right);
  EXPECT_EQ(219, box(doc, "#two").left);
  EXPECT_EQ(390, box(doc, "#two").right);
}

// Inline elements (a check box, the span of its label, a link) stand in lines; a <br> or a block ends a
// line; a line that no longer fits breaks; an element with a fixed width keeps it.
TEST(Layout, InlineElementsStandInLinesBesideEachOther) {
  t::document doc(300, 400);
  ASSERT_TRUE(
      doc.load("<style>body { margin: 0 } #c { padding: 4px }</style><body><div id=c>"
               "<input type=checkbox id=box1> <span id=label1>Quarantine threats</span><br/>"
               "<input type=checkbox id=box2> <span id=label2>Detect only</span>"
               "<div id=block>a block</div>"
               "<span id=w1 style='width:200px'>a</span><span id=w2 style='width:150px'>b</span>"
               "Some words <a id=link href='#'>a link</a></div></body>"));
  RECT b1 = box(doc, "#box1"), l1 = box(doc, "#label1"), b2 = box(doc, "#box2"), l2 = box(doc, "#label2");
  EXPECT_EQ(4, b1.left);
  EXPECT_EQ(16, b1.right - b1.left);
  EXPECT_EQ(b1.top, l1.top) << "the label stands beside its box";
  EXPECT_GE(l1.left, b1.right);
  EXPECT_LT(l1.left, b1.right + 8) << "at most a space between them";
  EXPECT_GT(l1.right - l1.left, 80) << "the label is as wide as its words";
  EXPECT_EQ(b1.top + 18, b2.top) << "a <br> ends the line";
  EXPECT_EQ(b2.top, l2.top);
  RECT block = box(doc, "#block");
  EXPECT_EQ(b2.top + 18, block.top);
  EXPECT_EQ((std::vector<LONG>{4, block.top, 296, block.top + 18}), sides(block)) << "a block still fills the width";
  RECT w1 = box(doc, "#w1"), w2 = box(doc, "#w2");
  EXPECT_EQ(block.bottom, w1.top);
  EXPECT_EQ(200, w1.right - w1.left);
  EXPECT_EQ(w1.top + 18, w2.top) << "200 + 150 do not fit in 292: the line breaks";
  EXPECT_LE(w2.left, 4 + 4) << "at the start of the next line";
  RECT link = box(doc, "#link");
  EXPECT_EQ(w2.top, link.top) << "words and a link follow on the line that has room";
  EXPECT_GT(link.left, w2.right + 40) << "the words before the link take room";
}

// A wheel turn nobody handles scrolls the nearest container that can still move (a page longer than its
// window), and the screen's copy of the document carries the offset.
TEST(Layout, AnUnhandledWheelScrollsTheContainerAndTheMirrorCarriesTheOffset) {
  t::document doc(300, 200);
  ASSERT_TRUE(
      doc.load("<style>body { margin: 0 } #box { height: 100px } .r { height: 40px }</style>"
               "<body><div id=box><div class=r id=first>1</div><div class=r>2</div><div class=r>3</div>"
               "<div class=r id=last>4</div></div><div class=r>5</div><div class=r>6</div><div class=r>7</div>"
               "<div class=r>8</div></body>"));
  platform::htmlayout::mirror::start(doc.hwnd());
  platform::htmlayout::mirror::take(doc.hwnd());
  element box = doc.find("#box");
  t::wheel(doc.find("#first"), -120);
  EXPECT_EQ(54, t::scroll_position(box)) << "three lines down";
  EXPECT_EQ(-54, ::box(doc, "#first").top);
  std::string update = platform::htmlayout::mirror::take(doc.hwnd());
  EXPECT_NE(update.find("\"data-sy\":\"54\""), std::string::npos) << update;
  t::wheel(doc.find("#first"), -240);
  EXPECT_EQ(60, t::scroll_position(box)) << "no further than its content goes";
  // At its end the box passes the turn on: the document scrolls.
  t::wheel(doc.find("#first"), -120);
  EXPECT_EQ(60, t::scroll_position(box));
  EXPECT_EQ(54, t::scroll_position(element::root_element(doc.hwnd())));
  platform::htmlayout::mirror::take(doc.hwnd());
  t::wheel(doc.find("#last"), 120 * 4);
  EXPECT_EQ(0, t::scroll_position(box));
  EXPECT_EQ(54, t::scroll_position(element::root_element(doc.hwnd())));
  update = platform::htmlayout::mirror::take(doc.hwnd());
  EXPECT_NE(update.find("\"data-a-id\":\"box\""), std::string::npos) << update;
  EXPECT_EQ(update.find("\"data-sy\":\"60\""), std::string::npos) << "back at the top: no offset";
}
