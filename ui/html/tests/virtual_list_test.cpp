// The virtual list: a window's worth of row elements for any number of rows, scrolling, keys, clicks, and the
// host's rows given back exactly once.
#include "ui/html/virtual_list.h"

#include <gmock/gmock.h>

#include <set>

#include "htmlayout_test.h"
#include "ui_test.h"

namespace {

using ::testing::ElementsAre;
using element = htmlaux::element;
namespace drive = platform::htmlayout::test;

// Windows virtual-key codes for Page Up, Page Down, End, Home, Up, Down and A.
constexpr UINT kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkUp = 0x26, kVkDown = 0x28,
               kVkA = 0x41;

// Rows "0", "1", ...; checked rows in a set; every row element handed out is remembered until given back.
struct rows_host : trhtml::virtual_list::multi_selection_host {
  unsigned count = 0;
  std::set<unsigned> selected;
  // Rows handed out and not yet given back; a row given back that is not here sets
  // released_unknown, which also catches a row given back twice.
  std::set<HELEMENT> out;
  int gets = 0, releases = 0, selection_changes = 0;
  // Set when the list asks for a row at or past count.
  bool index_out_of_range = false;
  bool released_unknown = false;

  element get_row(unsigned index) override {
    ++gets;
    if (index >= count) index_out_of_range = true;
    // Each row carries its index as text, which rendered and row_showing read back.
    element tr = element::create("tr");
    tr.append(element::create("td", std::to_wstring(index).c_str()));
    out.insert(tr);
    return tr;
  }
  void release_row(element row) override {
    ++releases;
    if (!out.erase(row)) released_unknown = true;
  }
  void on_selection_changed() override { ++selection_changes; }
  void set_selected(unsigned index, bool on) override {
    if (on)
      selected.insert(index);
    else
      selected.erase(index);
  }
  bool is_selected(unsigned index) override { return selected.count(index) != 0; }
  // Clears every tick, whatever index it is given.
  void clear_selection(unsigned) override { selected.clear(); }
};

// A table of 20 whole rows of 20 pixels below a header row, and its scroll bar.
const char kPage[] =
    "<style>body { margin: 0 } #list { height: 420px } tr { height: 20px }</style>"
    "<div id=box><table id=list fixedrows=1><tr><th>Name</th></tr><tr><td>placeholder</td></tr></table>"
    "<div id=sb type=vscrollbar></div></div>";

class VirtualList : public ui_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    // A fresh document for each test, which a test may replace with its own page.
    doc_.emplace();
    ASSERT_TRUE(doc_->load(kPage));
  }
  void TearDown() override {
    // The list goes before the document it is attached to.
    list_.reset();
    doc_.reset();
    fixture::TearDown();
  }
  // A list attached to the page with the hosts given, sized to its table.
  void make(bool selection = true, bool multi = true) {
    list_.emplace();
    list_->row_host = &host_;
    // Without a selection or multi host the list only scrolls, as the keys test without them
    // shows.
    list_->selection_host = selection ? &host_ : nullptr;
    list_->multi_host = multi ? &host_ : nullptr;
    list_->attach(doc_->find("#box"));
  }
  void rows(unsigned n) {
    // The host's count is set before the list's, so any row the list asks for at once is in range.
    host_.count = n;
    list_->set_row_count(n);
    // Painting lays the table out, so the list can measure its rows and fill the window.
    drive::paint(doc_->hwnd());
  }
  HELEMENT table() { return doc_->find("#list"); }
  // The data rows in the table: their row numbers, a hidden parity row included.
  std::vector<unsigned> rendered() {
    std::vector<unsigned> out;
    element t(table());
    // Child 0 is the header row; each data row's text is its index.
    for (unsigned i = 1; i < t.children_count(); ++i) out.push_back(std::stoul(t.child(i).text()));
    return out;
  }
  std::vector<unsigned> range(unsigned from, unsigned to) {
    std::vector<unsigned> out;
    for (unsigned i = from; i <= to; ++i) out.push_back(i);
    return out;
  }
  std::wstring vlist() { return element(table()).attribute("vlist"); }
  SCROLLBAR_VALUE_PARAMS scrollbar() {
    SCROLLBAR_VALUE_PARAMS p{};
    p.methodID = SCROLL_BAR_GET_VALUE;
    HTMLayoutCallBehaviorMethod(doc_->find("#sb"), &p);
    return p;
  }
  // Every row handed out is either shown or given back.
  void expect_balanced() {
    // Together with the host's own set this shows no row is kept back and none is given back
    // twice.
    EXPECT_EQ(host_.gets, host_.releases + static_cast<int>(list_->rows_out()));
    EXPECT_EQ(host_.out.size(), list_->rows_out());
    EXPECT_FALSE(host_.released_unknown);
    EXPECT_FALSE(host_.index_out_of_range);
  }
  HELEMENT row_showing(unsigned index) {
    element t(table());
    for (unsigned i = 1; i < t.children_count(); ++i)
      if (t.child(i).text() == std::to_wstring(index)) return t.child(i);
    return nullptr;
  }

  rows_host host_;
  std::optional<drive::document> doc_;
  std::optional<trhtml::virtual_list> list_;
};

TEST_F(VirtualList, FewerRowsThanFitAreAllShownFromTheTop) {
  make();
  rows(10);
  // visible_rows counts the rows that fit, 400 pixels below the header at 20 each, not the rows
  // there are.
  EXPECT_EQ(list_->visible_rows(), 20u);
  EXPECT_EQ(list_->top(), 0u);
  EXPECT_EQ(rendered(), range(0, 9));
  EXPECT_EQ(vlist(), L"0 0 10 10 1");
  // With 10 rows the scroll bar's page and maximum are both 10, so there is nothing to scroll.
  EXPECT_EQ(scrollbar().page_value, 10);
  EXPECT_EQ(scrollbar().max_value, 10);
  EXPECT_EQ(host_.selection_changes > 0, true);
  EXPECT_EQ(host_.current, 0u);
  expect_balanced();
}

TEST_F(VirtualList, ScrollingRendersAWindowWithItsParityRow) {
  make();
  rows(1000);
  EXPECT_EQ(rendered(), range(0, 19));
  drive::scroll(doc_->find("#sb"), 37);
  EXPECT_EQ(list_->top(), 37u);
  // At the odd top 37 the window is rows 37 to 56 and row 36 is rendered too; at the even tops 0
  // and 980 no such row appears.
  EXPECT_EQ(rendered(), range(36, 56));  // 36 renders above, out of sight
  EXPECT_EQ(vlist(), L"37 0 1000 20 1");
  drive::scroll(doc_->find("#sb"), 995);  // the scroll bar stops at 980 itself; the list clamps as well
  // 980 is the 1000 rows less the 20 that fit.
  EXPECT_EQ(list_->top(), 980u);
  EXPECT_EQ(rendered(), range(980, 999));
  expect_balanced();
}

TEST_F(VirtualList, ShrinkingTheRowCountMovesTheCurrentRowIntoRange) {
  make();
  rows(1000);
  list_->set_current(500);
  EXPECT_EQ(host_.current, 500u);
  rows(3);
  // The current row 500 lies past the new end and moves to the last row, 2.
  EXPECT_EQ(host_.current, 2u);
  EXPECT_EQ(rendered(), range(0, 2));
  EXPECT_TRUE(element(row_showing(2)).get_state(STATE_CURRENT));
  rows(0);
  EXPECT_TRUE(rendered().empty());
  // With no rows every row element has been given back.
  EXPECT_EQ(list_->rows_out(), 0u);
  expect_balanced();
}

TEST_F(VirtualList, ANewRowCountLeavesTheCheckMarksToTheHost) {
  make();
  rows(5);
  EXPECT_TRUE(host_.selected.empty()) << "the row under the cursor is not ticked by the count";
  EXPECT_FALSE(element(row_showing(0)).get_state(STATE_CHECKED));
  drive::click(row_showing(1));
  drive::click(row_showing(3), CONTROL_KEY_PRESSED);
  // A click ticks row 1 alone, and the Ctrl-click adds row 3, which becomes current.
  rows(6);  // a row arrives: the user's ticks stay
  EXPECT_EQ(host_.selected, (std::set<unsigned>{1, 3}));
  EXPECT_EQ(host_.current, 3u);
  rows(2);  // the cursor moves onto the last row, which stays as the host has it
  // Row 1 stays ticked because the host still has it; the list does not reset ticks on a count
  // change.
  EXPECT_EQ(host_.current, 1u);
  EXPECT_TRUE(element(row_showing(1)).get_state(STATE_CHECKED));
  expect_balanced();
}

TEST_F(VirtualList, RowsThatArriveWhileHiddenFillTheListWhenItIsShown) {
  make();
  HTMLayoutSetStyleAttribute(doc_->find("#box"), "display", L"none");
  host_.count = 30;
  list_->set_row_count(30);  // never drawn, never resized: only the first row can be counted while hidden
  HTMLayoutSetStyleAttribute(doc_->find("#box"), "display", L"block");
  // Once shown, the list measures again and fills its 20 rows.
  EXPECT_EQ(list_->visible_rows(), 20u);
  EXPECT_EQ(rendered(), range(0, 19));
  expect_balanced();
}

TEST_F(VirtualList, ClicksWithShiftAndCtrl) {
  make();
  rows(100);
  drive::click(row_showing(3));
  EXPECT_EQ(host_.current, 3u);
  drive::click(row_showing(6), SHIFT_KEY_PRESSED);
  // Shift ticks from the clicked row 3 through row 6.
  EXPECT_EQ(host_.selected, (std::set<unsigned>{3, 4, 5, 6}));
  drive::click(row_showing(10), CONTROL_KEY_PRESSED);
  drive::click(row_showing(4), CONTROL_KEY_PRESSED);
  // Ctrl toggles: 10 is added and 4 removed, the rest stay.
  EXPECT_EQ(host_.selected, (std::set<unsigned>{3, 5, 6, 10}));
  for (unsigned i : {3u, 5u, 6u, 10u}) EXPECT_TRUE(element(row_showing(i)).get_state(STATE_CHECKED)) << i;
  EXPECT_FALSE(element(row_showing(4)).get_state(STATE_CHECKED));
  drive::click(row_showing(8));
  // A plain click replaces every tick with its own row.
  EXPECT_EQ(host_.selected, (std::set<unsigned>{8}));
  expect_balanced();
}

TEST_F(VirtualList, TheSecondaryButtonKeepsTheTicksOfATickedRow) {
  make();
  rows(20);
  drive::click(row_showing(2));
  drive::click(row_showing(5), CONTROL_KEY_PRESSED);
  drive::right_click(row_showing(2));  // on a ticked row: its menu is for every ticked row
  EXPECT_EQ(host_.selected, (std::set<unsigned>{2, 5}));
  EXPECT_EQ(host_.current, 2u);
  drive::right_click(row_showing(7));  // on another row: that row alone
  EXPECT_EQ(host_.selected, (std::set<unsigned>{7}));
  EXPECT_EQ(host_.current, 7u);
  expect_balanced();
}

TEST_F(VirtualList, ARowClickIsPostedToTheWindowWithItsIndex) {
  make();
  rows(100);
  // After scrolling to 11, row 15 sits at another child position, so the posted reason must be the
  // row's index.
  drive::scroll(doc_->find("#sb"), 11);
  struct recorder : htmlayout::event_handler {
    std::vector<std::pair<UINT, UINT_PTR>> seen;
    recorder() : event_handler(HANDLE_BEHAVIOR_EVENT) {}
    BOOL handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) override {
      // Only the bubbling pass is recorded, so each posted event counts once.
      if (!(p.cmd & SINKING)) seen.emplace_back(p.cmd, p.reason);
      return FALSE;
    }
  } window_handler;
  HTMLayoutWindowAttachEventHandler(doc_->hwnd(), &htmlayout::event_handler::element_proc, &window_handler,
                                    HANDLE_BEHAVIOR_EVENT);
  drive::click(row_showing(15));
  drive::double_click(row_showing(15));
  // The events are posted, so they arrive only when the window's messages are pumped.
  drive::pump(doc_->hwnd());
  // The double click's first press makes a click of its own, so row 15 is clicked twice and then
  // double-clicked.
  EXPECT_THAT(window_handler.seen, ElementsAre(std::pair<UINT, UINT_PTR>(TABLE_ROW_CLICK, 15),
                                               std::pair<UINT, UINT_PTR>(TABLE_ROW_CLICK, 15),
                                               std::pair<UINT, UINT_PTR>(TABLE_ROW_DBL_CLICK, 15)));
  HTMLayoutWindowDetachEventHandler(doc_->hwnd(), &htmlayout::event_handler::element_proc, &window_handler);
}

TEST_F(VirtualList, KeysAndTheWheelInAHundredThousandRows) {
  make();
  rows(100000);
  HELEMENT t = table();
  struct step {
    UINT key;
    UINT modifiers;
    unsigned current;
    unsigned top;
  } steps[] = {
      {kVkEnd, 0, 99999, 99980}, {kVkHome, 0, 0, 0},
      {kVkDown, 0, 1, 0},        {kVkNext, 0, 38, 19},
      {kVkNext, 0, 57, 38},      {kVkPrior, 0, 19, 19},
      {kVkPrior, 0, 0, 0},       {kVkUp, 0, 0, 0},
      {kVkDown, 0, 1, 0},        {kVkDown, SHIFT_KEY_PRESSED, 2, 0},
  };
  // After each key the current row is inside the window: at its bottom after Page Down, at its top
  // after Page Up, and End puts the top at 100000 - 20 = 99980.
  for (const auto& s : steps) {
    drive::key(t, s.key, s.modifiers);
    EXPECT_EQ(host_.current, s.current) << "key " << s.key;
    EXPECT_EQ(list_->top(), s.top) << "key " << s.key;
    // However far the keys jump, the table never holds more than 22 rows.
    EXPECT_LE(element(t).children_count(), 22u);
  }
  EXPECT_EQ(host_.selected, (std::set<unsigned>{1, 2}));  // Shift extends from the anchor
  drive::key(t, kVkA, CONTROL_KEY_PRESSED);
  // Ctrl+A ticks all 100000 rows through the host.
  EXPECT_EQ(host_.selected.size(), 100000u);

  drive::scroll(doc_->find("#sb"), 500);
  const unsigned top = list_->top();
  drive::wheel(t, -120);
  // A wheel notch of -120 scrolls one row down; two notches of 120 then bring the top one row
  // above where it started.
  EXPECT_EQ(list_->top(), top + 1);
  drive::wheel(t, 120);
  drive::wheel(t, 120);
  EXPECT_EQ(list_->top(), top - 1);
  expect_balanced();
}

TEST_F(VirtualList, WithoutSelectionKeysScrollAndNeverWrap) {
  make(false, false);
  rows(3);
  for (UINT key : {kVkEnd, kVkNext, kVkDown, kVkPrior, kVkUp, kVkHome}) {
    drive::key(table(), key);
    EXPECT_EQ(list_->top(), 0u) << key;
    EXPECT_EQ(rendered(), range(0, 2)) << key;
  }
  rows(50);
  drive::key(table(), kVkEnd);
  // End puts the top at 50 - 20 = 30.
  EXPECT_EQ(list_->top(), 30u);
  drive::key(table(), kVkPrior);
  // Page Up moves 20 rows, and the next one stops at 0 instead of wrapping.
  EXPECT_EQ(list_->top(), 10u);
  drive::key(table(), kVkPrior);
  EXPECT_EQ(list_->top(), 0u);
  expect_balanced();
}

TEST_F(VirtualList, TheKeyAOnAnEmptyListChangesNothing) {
  make();
  rows(0);
  drive::key(table(), kVkA, CONTROL_KEY_PRESSED);
  EXPECT_TRUE(host_.selected.empty());
  // Not a single row is asked for.
  EXPECT_EQ(host_.gets, 0);
}

TEST_F(VirtualList, AShrunkWindowKeepsExactlyTheRowsThatFit) {
  make();
  rows(1000);
  EXPECT_EQ(rendered().size(), 20u);
  HTMLayoutSetStyleAttribute(table(), "height", L"130px");  // 110 pixels for data rows: 5 whole and a part
  drive::paint(doc_->hwnd());
  // The header takes 20 of the 130 pixels; 110 hold 5 whole rows of 20, and the sixth row, 5, is
  // rendered though only partly visible.
  EXPECT_EQ(list_->visible_rows(), 5u);
  EXPECT_EQ(rendered(), range(0, 5));
  expect_balanced();
}

// Rows with vertical margins: adjacent margins collapse, so the pitch is the border box and one margin.
TEST_F(VirtualList, TheRowPitchCountsCollapsedMarginsOnce) {
  ASSERT_TRUE(
      doc_->load("<style>body { margin: 0 } #list { height: 420px } tr { height: 20px; margin: 4px 0 }</style>"
                 "<div id=box><table id=list fixedrows=1><tr><th>Name</th></tr></table>"
                 "<div id=sb type=vscrollbar></div></div>"));
  make();
  rows(1000);
  EXPECT_EQ(list_->visible_rows(), 16u);  // (420 - 28) / 24, and a part of one more
  EXPECT_EQ(rendered(), range(0, 16));
  // The last whole row ends inside the table's content box, and the partial row starts inside it
  // and ends below it.
  RECT table_box = element(table()).get_location(VIEW_RELATIVE | CONTENT_BOX);
  RECT last_whole = element(row_showing(15)).get_location(VIEW_RELATIVE | BORDER_BOX);
  RECT partial = element(row_showing(16)).get_location(VIEW_RELATIVE | BORDER_BOX);
  EXPECT_LE(last_whole.bottom, table_box.bottom);
  EXPECT_GT(partial.bottom, table_box.bottom);
  EXPECT_LT(partial.top, table_box.bottom);
}

TEST_F(VirtualList, EveryRowHandedOutIsGivenBackOnce) {
  make();
  rows(1000);
  for (int pos : {5, 500, 999, 0, 321}) drive::scroll(doc_->find("#sb"), pos);
  expect_balanced();
  // More than 100 gets shows rows were swapped while scrolling, so the balance above covered real
  // releases.
  EXPECT_GT(host_.gets, 100);
  doc_.reset();  // unloading the document gives back the rows still shown
  // After the unload no row is left out.
  EXPECT_EQ(host_.gets, host_.releases);
  EXPECT_TRUE(host_.out.empty());
}

}  // namespace
