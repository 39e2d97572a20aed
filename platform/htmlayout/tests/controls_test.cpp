// Built-in controls driven through the test interface: what each reports, in which order, and its state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_mirror.h"
#include "htmlayout_test.h"

using htmlayout::dom::element;
namespace t = platform::htmlayout::test;

namespace {

// Each wide character of the id is narrowed to a char. An element without an id is named by its
// element type instead.
std::string id_of(HELEMENT he) {
  element e = he;
  std::wstring id = e.attribute("id");
  std::string s(id.begin(), id.end());
  return s.empty() ? std::string(e.get_element_type()) : s;
}

// The window-level handler's view of behaviour events (bubbling phase): "cmd source target reason".
struct window_log : htmlayout::event_handler {
  std::vector<std::string> events;
  window_log() : event_handler(HANDLE_BEHAVIOR_EVENT) {}
  BOOL handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) override {
    // Sinking-phase copies are skipped, so each event is logged once, as it bubbles.
    if (p.cmd & SINKING) return FALSE;
    // Visibility notifications are left out, so the expected lists hold only control events.
    if (p.cmd == VISUAL_STATUS_CHANGED) return FALSE;
    char buf[64];
    // The low 16 bits of cmd in hex, then source, target and reason: a cmd of 0x80 from #l logs
    // "80 l l 0".
    std::snprintf(buf, sizeof buf, "%X ", p.cmd & 0xFFFF);
    events.push_back(buf + id_of(p.he) + " " + id_of(p.heTarget) + " " + std::to_string(p.reason));
    // FALSE leaves the event unhandled, so other handlers and the controls still see it.
    return FALSE;
  }
};

struct ControlsTest : ::testing::Test {
  // Declared before doc, so it is destroyed after the document that holds a pointer to it.
  window_log log;
  t::document doc{800, 600};
  void load(const char* html) {
    ASSERT_TRUE(doc.load(html));
    // The handler is attached to the window, so it sees bubbling events from every element of the
    // document.
    HTMLayoutWindowAttachEventHandler(doc.hwnd(), &htmlayout::event_handler::element_proc, &log, HANDLE_BEHAVIOR_EVENT);
  }
  element find(const char* sel) { return element(doc.find(sel)); }
  // Returns the events so far and empties the log, so each expectation covers only what happened
  // since the previous take.
  std::vector<std::string> take() { return std::exchange(log.events, {}); }
};

using v = std::vector<std::string>;

}  // namespace

TEST_F(ControlsTest, ButtonPressThenClickAndKeyboard) {
  load("<button id=b><span id=inner>OK</span></button><button id=off disabled>x</button>");
  // The press and click land on the span, yet both lines name b as source and target: the button
  // reports them.
  t::click(find("#inner"));
  EXPECT_EQ((v{"1 b b 0", "0 b b 0"}), take());
  EXPECT_EQ(find("#b"), t::focused(doc.hwnd()));  // a press focuses the button
  // The space key on the focused button produces the click alone, with no press line.
  t::key(find("#b"), 0x20);
  EXPECT_EQ((v{"0 b b 0"}), take());
  element off = find("#off");
  off.set_state(STATE_DISABLED);
  t::click(off);
  // A disabled button reports nothing for a click.
  EXPECT_EQ(v{}, take());
  METHOD_PARAMS click{DO_CLICK};
  // DO_CLICK reports the same single line as the keyboard.
  EXPECT_EQ(HLDOM_OK, HTMLayoutCallBehaviorMethod(find("#b"), &click));
  EXPECT_EQ((v{"0 b b 0"}), take());
}

TEST_F(ControlsTest, CheckboxStateChangesBeforeItsClickIsHeard) {
  load("<input id=c type=checkbox><input id=d type=checkbox checked>");
  // Records the checked state at the moment the click event reaches the box itself.
  struct checker : htmlayout::event_handler {
    std::vector<bool> at_click;
    checker() : event_handler(HANDLE_BEHAVIOR_EVENT) {}
    BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) override {
      if (p.cmd == BUTTON_CLICK) at_click.push_back(element(he).get_state(STATE_CHECKED));
      return FALSE;
    }
  } probe;
  element c = find("#c");
  c.attach_event_handler(&probe);
  EXPECT_TRUE(find("#d").get_state(STATE_CHECKED));
  t::click(c);
  t::click(c);
  // {true,false}: by the time the click is heard, each click has already flipped the state.
  EXPECT_EQ((std::vector<bool>{true, false}), probe.at_click);
  // Each click of the box logs three lines, in the same order both times.
  EXPECT_EQ((v{"1 c c 0", "2 c c 0", "0 c c 0", "1 c c 0", "2 c c 0", "0 c c 0"}), take());
  // The default given to get is true, so this passes only if the value reads as a bool false.
  EXPECT_FALSE(c.get_value().get(true));
  c.set_value(json::value(true));
  EXPECT_TRUE(c.get_state(STATE_CHECKED));
  EXPECT_EQ(v{}, take());  // setting the value reports nothing
  c.detach_event_handler(&probe);
}

TEST_F(ControlsTest, RadiosAreExclusivePerName) {
  load("<input id=r1 type=radio name=g checked><input id=r2 type=radio name=g><input id=r3 type=radio name=h>");
  t::click(find("#r2"));
  EXPECT_FALSE(find("#r1").get_state(STATE_CHECKED));
  EXPECT_TRUE(find("#r2").get_state(STATE_CHECKED));
  EXPECT_EQ((v{"1 r2 r2 0", "2 r2 r2 0", "0 r2 r2 0"}), take());
  // Only two lines: the middle one, logged on the first click of r2, is absent when nothing
  // changes.
  t::click(find("#r2"));  // already checked: a click, no state change
  EXPECT_EQ((v{"1 r2 r2 0", "0 r2 r2 0"}), take());
  t::click(find("#r3"));
  // r3 is named h, so checking it leaves group g's r2 checked.
  EXPECT_TRUE(find("#r2").get_state(STATE_CHECKED));  // another group
}

TEST_F(ControlsTest, EditTypingSelectionMaxLengthAndEvents) {
  load("<input id=e type=text value='ab' maxlength=4><input id=ro readonly value=x>");
  element e = find("#e");
  EXPECT_EQ(L"ab", e.text());
  t::type(e, L"cde");  // the fourth character would exceed maxlength: refused, no events
  EXPECT_EQ(L"abcd", e.text());
  // Two lines for each accepted character: "c" and "d" give four, and "e" gives none.
  EXPECT_EQ((v{"3 e e 0", "4 e e 0", "3 e e 0", "4 e e 0"}), take());

  TEXT_EDIT_SELECTION_PARAMS sel{};
  sel.methodID = TEXT_EDIT_SET_SELECTION;
  // Over "abcd", start 1 and end 3 cover "bc".
  sel.selection_start = 1;
  sel.selection_end = 3;
  ASSERT_EQ(HLDOM_OK, HTMLayoutCallBehaviorMethod(e, &sel));
  t::type(e, L"X");  // replaces the selection
  EXPECT_EQ(L"aXd", e.text());
  sel.methodID = TEXT_EDIT_GET_SELECTION;
  ASSERT_EQ(HLDOM_OK, HTMLayoutCallBehaviorMethod(e, &sel));
  EXPECT_EQ(2u, sel.selection_start);
  // After X replaced the selection, the caret sits after it, at 2, with an empty selection.
  EXPECT_EQ(2u, sel.selection_end);
  t::key(e, 0x08);  // backspace
  // Backspace removes the X before the caret, leaving "ad".
  EXPECT_EQ(L"ad", e.text());
  t::key(e, 0x24);  // home
  t::key(e, 0x2E);  // delete
  // Home puts the caret before "a", and delete removes it.
  EXPECT_EQ(L"d", e.text());
  take();

  TEXT_VALUE_PARAMS set{};
  set.methodID = SET_TEXT_VALUE;
  set.text = L"12345";
  set.length = 5;
  ASSERT_EQ(HLDOM_OK, HTMLayoutCallBehaviorMethod(e, &set));  // the program may exceed maxlength
  TEXT_VALUE_PARAMS get{};
  get.methodID = GET_TEXT_VALUE;
  ASSERT_EQ(HLDOM_OK, HTMLayoutCallBehaviorMethod(e, &get));
  EXPECT_EQ(L"12345", std::wstring(get.text, get.length));
  EXPECT_EQ(L"12345", e.get_value().to_string());
  LPBYTE inner = nullptr;
  HTMLayoutGetElementInnerText(e, &inner);
  // Inner text comes back as a byte string, which matches the set value.
  EXPECT_STREQ("12345", reinterpret_cast<const char*>(inner));
  // Values set by the program report nothing.
  EXPECT_EQ(v{}, take());

  element ro = find("#ro");
  t::type(ro, L"y");
  // A readonly edit ignores typed characters and reports nothing.
  EXPECT_EQ(L"x", ro.text());
  EXPECT_EQ(v{}, take());
}

TEST_F(ControlsTest, HyperlinkReportsAndNeverNavigates) {
  load("<a id=l href='http://example.com/'>link</a>");
  t::click(find("#l"));
  // One line, from the link itself; visited is set and the document stays the same one.
  EXPECT_EQ((v{"80 l l 0"}), take());
  EXPECT_TRUE(find("#l").get_state(STATE_VISITED));
  EXPECT_NE(nullptr, doc.find("#l"));  // the document is still this one
}

TEST_F(ControlsTest, TabsSwitchOnClickAndOnActivateChild) {
  load(
      "<div id=tabs style='behavior:tabs'><ul><li id=h1 panel=p1>one</li><li id=h2 panel=p2>two</li></ul>"
      "<div id=p1 name=p1>first</div><div id=p2 name=p2>second</div></div>");
  // At load, the first tab is current and only its panel, matched through the panel attribute to a
  // name, is visible.
  EXPECT_TRUE(find("#p1").visible());
  EXPECT_FALSE(find("#p2").visible());
  EXPECT_TRUE(find("#h1").get_state(STATE_CURRENT));
  t::click(find("#h2"));
  EXPECT_FALSE(find("#p1").visible());
  EXPECT_TRUE(find("#p2").visible());
  BOOL handled = FALSE;
  // ACTIVATE_CHILD sent to a tab header switches back to its panel, and the tabs mark the event
  // handled.
  HTMLayoutSendEvent(find("#h1"), ACTIVATE_CHILD, find("#h1"), 0, &handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(find("#p1").visible());
  EXPECT_FALSE(find("#p2").visible());
  EXPECT_TRUE(find("#h1").get_state(STATE_CURRENT));
  EXPECT_FALSE(find("#h2").get_state(STATE_CURRENT));
}

TEST_F(ControlsTest, LightboxShowAndHideByCallAndVisualStatus) {
  // The style sheet hides #f, so the dialog starts hidden until show is called.
  load("<style>#f { display: none; behavior: lightbox-dialog }</style><div id=f><input id=in></div>");
  struct vis : htmlayout::event_handler {
    int changes = 0;
    vis() : event_handler(HANDLE_BEHAVIOR_EVENT) {}
    BOOL handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) override {
      if (p.cmd == VISUAL_STATUS_CHANGED) ++changes;
      return FALSE;
    }
  } watcher;
  element in = find("#in");
  // The watcher sits on a descendant, so it counts the visibility notifications that reach the
  // dialog's content: one per show and one per hide.
  in.attach_event_handler(&watcher);
  auto call = [&](const char* name) {
    XCALL_PARAMS p{};
    p.methodID = XCALL;
    p.method_name = name;
    return HTMLayoutCallBehaviorMethod(find("#f"), &p);
  };
  EXPECT_FALSE(find("#f").visible());
  EXPECT_EQ(HLDOM_OK, call("show"));
  EXPECT_TRUE(find("#f").visible());
  EXPECT_EQ(1, watcher.changes);
  EXPECT_EQ(HLDOM_OK, call("hide"));
  EXPECT_FALSE(find("#f").visible());
  EXPECT_EQ(2, watcher.changes);
  // An unknown method name is answered HLDOM_OK_NOT_HANDLED rather than an error.
  EXPECT_EQ(HLDOM_OK_NOT_HANDLED, call("explode"));
  in.detach_event_handler(&watcher);
}

TEST_F(ControlsTest, ProgressValue) {
  load("<progress id=p value=10 max=100></progress>");
  element p = find("#p");
  EXPECT_EQ(10, p.get_value().get(0));
  p.set_value(json::value(55));
  // set_value writes the number back to the value attribute as text, and a later attribute change
  // is read back as the value.
  EXPECT_STREQ(L"55", p.get_attribute("value"));
  p.set_attribute("value", L"60");
  EXPECT_EQ(60, p.get_value().get(0));
}

TEST_F(ControlsTest, DropdownSelectReportsStateChangeWithTheChosenOption) {
  load(
      "<select id=s><option value=high>High</option><option id=o2 value=normal>Normal</option>"
      "<option value=off>Off</option></select>"
      "<div id=lang type=selector><ul id=lang_select_container></ul></div>");
  element s = find("#s");
  // With no choice made, the value is the first option's.
  EXPECT_EQ(L"high", s.get_value().to_string());
  t::click(find("#o2"));
  // One line: the chosen option is the source and the select is the target.
  EXPECT_EQ((v{"2 o2 s 0"}), take());
  EXPECT_STREQ(L"normal", s.get_attribute("value"));
  s.set_value(json::value(L"off"));
  EXPECT_STREQ(L"off", s.get_attribute("value"));
  // Setting the value moves the attribute but reports nothing.
  EXPECT_EQ(v{}, take());
  // Items added later by code are chosen by value too.
  element list = find("#lang_select_container");
  for (const wchar_t* code : {L"EN", L"DE"}) {
    element li = element::create("li", code);
    li.set_attribute("value", code);
    list.append(li);
  }
  element lang = find("#lang");
  // The items added by code are chosen by their value attribute, and the chosen one becomes
  // current: child 1 is "DE".
  lang.set_value(json::value(L"DE"));
  EXPECT_EQ(L"DE", lang.get_value().to_string());
  EXPECT_TRUE(list.child(1).get_state(STATE_CURRENT));
}

// Closed, a drop-down list shows its choice on one line; a click opens it over what follows (which keeps its
// place), a click on an item chooses it and closes it; Escape and the focus going elsewhere close it too.
TEST_F(ControlsTest, DropdownSelectOpensOverWhatFollowsAndClosesOnAChoice) {
  load(
      "<style>body { margin: 0 }</style><select id=s><option id=o1 value=high>High</option>"
      "<option id=o2 value=normal>Normal</option><option id=o3 value=off>Off</option></select>"
      "<div id=after>after</div><input id=other type=text>");
  // Border boxes in view coordinates; with body margin 0, the select starts at the top.
  auto box = [&](const char* sel) {
    RECT r{};
    HTMLayoutGetElementLocation(find(sel), &r, BORDER_BOX | VIEW_RELATIVE);
    return r;
  };
  element s = find("#s");
  // Closed, the list is one 18-pixel line, and #after starts right below it.
  EXPECT_EQ(18, box("#s").bottom - box("#s").top);
  EXPECT_EQ(18, box("#after").top) << "closed: one line";
  EXPECT_EQ(0, box("#o2").bottom - box("#o2").top) << "only the choice is shown";
  t::click(s);
  EXPECT_TRUE(s.get_state(STATE_EXPANDED));
  // Open, the items stack 18 pixels apart (o2 at 18, o3 at 36), over #after, which keeps its
  // place.
  EXPECT_EQ(18, box("#after").top) << "open: the items lie over what follows";
  EXPECT_EQ(18, box("#o2").top);
  EXPECT_EQ(36, box("#o3").top);
  EXPECT_EQ(v{}, take()) << "opening chooses nothing";
  t::click(find("#o3"));
  EXPECT_FALSE(s.get_state(STATE_EXPANDED));
  EXPECT_EQ((v{"2 o3 s 0"}), take());
  EXPECT_STREQ(L"off", s.get_attribute("value"));
  EXPECT_EQ(0, box("#o1").bottom - box("#o1").top);
  EXPECT_EQ(0, box("#o3").top - box("#s").top) << "the new choice stands in the closed list";
  t::click(s);
  t::key(s, 0x1B);
  EXPECT_FALSE(s.get_state(STATE_EXPANDED)) << "Escape closes";
  t::click(s);
  t::click(find("#other"));
  EXPECT_FALSE(s.get_state(STATE_EXPANDED)) << "the focus went elsewhere";
  EXPECT_STREQ(L"off", s.get_attribute("value"));
}

TEST_F(ControlsTest, TreeWithCheckMarksExpandsAndChecks) {
  load(
      "<widget id=tree style='behavior:tree-checkmarks'>"
      "<options id=c path='C:'><caption>C:</caption><option id=a path='C:\\a'>a</option>"
      "<option id=b path='C:\\b'>b</option></options></widget>");
  element c = find("#c");
  // Nodes with children start collapsed.
  EXPECT_TRUE(c.get_state(STATE_COLLAPSED));
  t::double_click(c);
  EXPECT_TRUE(c.get_state(STATE_EXPANDED));
  EXPECT_STREQ(L"true", c.get_attribute("expanded"));
  auto events = take();
  ASSERT_FALSE(events.empty());
  // The expansion's last line names the node as source, the tree as target, and reason 1.
  EXPECT_EQ("6 c tree 1", events.back());  // the source is the node

  t::click_at(find("#a"), 2, 2);  // on the mark
  EXPECT_STREQ(L"on", find("#a").get_attribute("check"));
  // With a on and b unchecked, the parent shows "mixed".
  EXPECT_STREQ(L"mixed", c.get_attribute("check"));
  EXPECT_EQ((v{"5 a tree 0"}), take());
  t::click_at(c, 2, 2);  // the node: it and its subtree
  EXPECT_STREQ(L"on", c.get_attribute("check"));
  EXPECT_STREQ(L"on", find("#b").get_attribute("check"));
  t::click_at(c, 2, 2);
  // A second click on the node's mark removes the check attribute from it and its whole subtree.
  EXPECT_EQ(nullptr, c.get_attribute("check"));
  EXPECT_EQ(nullptr, find("#a").get_attribute("check"));
  take();
  t::click(find("#b"));  // elsewhere: current
  EXPECT_TRUE(find("#b").get_state(STATE_CURRENT));
  EXPECT_EQ((v{"5 b tree 0"}), take());
  t::key(find("#tree"), 0x25);  // left on a leaf: nothing
  // 0x25 and 0x26 are the left and up keys. Up from the current b makes a current.
  t::key(find("#tree"), 0x26);  // up
  EXPECT_TRUE(find("#a").get_state(STATE_CURRENT));
}

TEST_F(ControlsTest, GridRowsSelectionAndSorting) {
  load(
      "<table id=g style='behavior:sortable-grid'><tr><th id=h0>name</th><th id=h1>size</th></tr>"
      "<tr id=r1><td>b</td><td>10</td></tr><tr id=r2><td>a</td><td>9</td></tr>"
      "<tr id=r3><td>c</td><td>100</td></tr></table>");
  t::click(find("#r2"));
  // A plain click makes the row current and checked, and the grid reports it with reason 1.
  EXPECT_TRUE(find("#r2").get_state(STATE_CURRENT | STATE_CHECKED));
  EXPECT_EQ((v{"82 g g 1"}), take());
  t::click(find("#r3"), CONTROL_KEY_PRESSED);
  EXPECT_TRUE(find("#r2").get_state(STATE_CHECKED));
  EXPECT_TRUE(find("#r3").get_state(STATE_CHECKED));
  t::click(find("#r1"));
  // A Shift click after a click on r1 checks the whole range r1..r3, so three rows match
  // tr:checked.
  t::click(find("#r3"), SHIFT_KEY_PRESSED);
  EXPECT_EQ(3u, element(doc.root()).find_all("tr:checked").size());
  take();
  t::double_click(find("#r1"));
  // Only two lines for the double click, both from the grid.
  EXPECT_EQ((v{"82 g g 0", "83 g g 0"}), take());

  t::click(find("#h1"));  // numeric sort by size
  EXPECT_EQ((v{"81 h1 g 1"}), take());
  element g = find("#g");
  // Child 0 is the header row. A numeric sort orders 9, 10, 100, that is r2, r1, r3; a text sort
  // would put 100 before 9.
  EXPECT_EQ(L"r2", g.child(1).attribute("id"));
  EXPECT_EQ(L"r1", g.child(2).attribute("id"));
  EXPECT_EQ(L"r3", g.child(3).attribute("id"));
  t::click(find("#h1"));  // and the other way
  // A second click on the same header reverses the order and marks it "desc".
  EXPECT_EQ(L"r3", g.child(1).attribute("id"));
  EXPECT_STREQ(L"desc", find("#h1").get_attribute("sort"));
}

// A right press chooses the row under it before its context menu opens, so the menu acts on that row; a row
// that belongs to a multiple choice keeps the choice.
TEST_F(ControlsTest, ARightPressChoosesTheRowUnderItAndKeepsAMultipleChoiceItBelongsTo) {
  load(
      "<style>option, tr { context-menu: selector(#menu) }</style>"
      "<div id=list style='behavior:select'><option id=a>a</option><option id=b>b</option></div>"
      "<div id=marks style='behavior:select-checkmarks'><option id=m1>1</option><option id=m2>2</option>"
      "<option id=m3>3</option></div>"
      "<table id=g style='behavior:grid'><tr id=r1><td>1</td></tr><tr id=r2><td>2</td></tr>"
      "<tr id=r3><td>3</td></tr></table>"
      "<menu id=menu class=context><li id=remove>Remove</li></menu>");
  // Builds "idcx " per element: the '#' is dropped, c marks current and x marks checked.
  const auto states = [&](std::initializer_list<const char*> ids) {
    std::string out;
    for (const char* id : ids) {
      element e = find(id);
      out +=
          std::string(id + 1) + (e.get_state(STATE_CURRENT) ? "c" : "") + (e.get_state(STATE_CHECKED) ? "x" : "") + " ";
    }
    return out;
  };
  t::click(find("#a"));
  take();
  t::right_click(find("#b"));
  EXPECT_EQ("a bcx ", states({"#a", "#b"}));
  // One line, with the list as target; the menu then opens.
  EXPECT_EQ((v{"5 b list 0"}), take());
  EXPECT_TRUE(find("#menu").visible()) << "the menu opens over the row it now acts on";
  t::click(find("#remove"));
  take();
  t::right_click(find("#b"));  // the current row again: nothing changes, nothing is reported
  EXPECT_EQ((v{}), take());
  t::click(find("#remove"));

  // Check marks: the two checked stay checked, the row pressed becomes the current one.
  t::click_at(find("#m1"), 2, 2);
  t::click_at(find("#m2"), 2, 2);
  t::right_click(find("#m2"));
  // Mark clicks check m1 and m2; the right press only moves current to m2.
  EXPECT_EQ("m1x m2cx m3 ", states({"#m1", "#m2", "#m3"}));
  t::click(find("#remove"));

  // A grid: a right press on a row of the multiple choice keeps it, on another row it chooses that row alone.
  t::click(find("#r1"));
  t::click(find("#r2"), CONTROL_KEY_PRESSED);
  t::right_click(find("#r1"));
  // r1 is already in the Ctrl-built choice, so both stay checked and r1 becomes current.
  EXPECT_EQ("r1cx r2x r3 ", states({"#r1", "#r2", "#r3"}));
  t::click(find("#remove"));
  t::right_click(find("#r3"));
  // r3 is outside the choice, so it alone is chosen.
  EXPECT_EQ("r1 r2 r3cx ", states({"#r1", "#r2", "#r3"}));
}

TEST_F(ControlsTest, ContextMenuOpensOnRightClickAndReportsItems) {
  load(
      "<style>.row { context-menu: selector(#menu) }</style>"
      "<div id=r1 class=row>row</div><div id=other>x</div>"
      "<menu id=menu class=context><li id=i1 name=quarantine_table_restore>Restore</li>"
      "<li id=i2 name=off disabled>Off</li></menu>");
  element menu = find("#menu");
  EXPECT_FALSE(menu.visible());
  t::right_click(find("#other"));
  // #other has no context-menu style, so a right click there opens nothing.
  EXPECT_FALSE(menu.visible());
  t::right_click(find("#r1"));
  EXPECT_TRUE(menu.visible());
  t::click(find("#i1"));
  EXPECT_FALSE(menu.visible());
  // Choosing an item closes the menu and logs one line with the item as source and target.
  EXPECT_EQ((v{"B i1 i1 0"}), take());
  t::right_click(find("#r1"));
  t::click(find("#other"));  // a press elsewhere closes it
  EXPECT_FALSE(menu.visible());
  // Closing by a press elsewhere reports nothing.
  EXPECT_EQ(v{}, take());
}

// A context menu stands over the document where the pointer asked for it: what follows keeps its place, and
// the screen's copy places it there too.
TEST_F(ControlsTest, ContextMenuFloatsWhereThePointerOpenedIt) {
  load(
      "<style>body { margin: 0 } .row { context-menu: selector(#menu) }</style>"
      "<div id=r1 class=row>row</div><menu id=menu class=context><li>Restore</li><li>Delete</li></menu>"
      "<div id=after>x</div>");
  auto box = [&](const char* sel) {
    RECT r{};
    HTMLayoutGetElementLocation(find(sel), &r, BORDER_BOX | VIEW_RELATIVE);
    return r;
  };
  const RECT after = box("#after"), row = box("#r1");
  t::right_click(find("#r1"));
  ASSERT_TRUE(find("#menu").visible());
  EXPECT_EQ(after.top, box("#after").top) << "the menu takes no room in the flow";
  const RECT menu = box("#menu");
  // The menu's top-left corner is the centre of the row, where right_click pressed.
  EXPECT_EQ((row.left + row.right) / 2, menu.left);
  EXPECT_EQ((row.top + row.bottom) / 2, menu.top);
  // Two items of 18 pixels each.
  EXPECT_EQ(36, menu.bottom - menu.top);
  EXPECT_LT(menu.right - menu.left, 200) << "as wide as its items";
  // The mirrored CSS places the menu at the same absolute position the layout gave it.
  std::string css = platform::htmlayout::mirror::element_css(find("#menu"));
  EXPECT_NE(
      css.find("position:absolute;left:" + std::to_string(menu.left) + "px;top:" + std::to_string(menu.top) + "px;"),
      std::string::npos)
      << css;
}

TEST_F(ControlsTest, ExpandableListOpensOneAtATime) {
  load(
      "<ul id=l style='behavior:expandable-list'><li id=a><caption id=ca>A</caption><p id=pa>a</p></li>"
      "<li id=b expanded><caption id=cb>B</caption><p>b</p></li></ul>");
  EXPECT_TRUE(find("#b").get_state(STATE_EXPANDED));
  // Only a caption toggles its item.
  t::click(find("#pa"));  // inside the content, not the caption: nothing
  EXPECT_EQ(v{}, take());
  t::click(find("#ca"));
  EXPECT_TRUE(find("#a").get_state(STATE_EXPANDED));
  EXPECT_TRUE(find("#b").get_state(STATE_COLLAPSED));
  // The open item collapses first, then the clicked one expands, so b's line comes before a's.
  EXPECT_EQ((v{"90 b b 0", "91 a a 0"}), take());
  t::click(find("#ca"));
  EXPECT_TRUE(find("#a").get_state(STATE_COLLAPSED));
  // Clicking the caption of the open item only collapses it.
  EXPECT_EQ((v{"90 a a 0"}), take());
}

TEST_F(ControlsTest, ScrollBarTakesValuesAndReportsUserScrolling) {
  load("<div id=list><div id=sb type=vscrollbar></div></div>");
  struct scroll_log : htmlayout::event_handler {
    std::vector<int> positions;
    scroll_log() : event_handler(HANDLE_SCROLL) {}
    BOOL handle_scroll(HELEMENT, SCROLL_PARAMS& p) override {
      if (!(p.cmd & SINKING) && p.vertical) positions.push_back(p.pos);
      return TRUE;
    }
  } owner;
  element list = find("#list");
  // The handler on the parent receives the scroll bar's vertical positions as they bubble.
  list.attach_event_handler(&owner);
  SCROLLBAR_VALUE_PARAMS set{};
  set.methodID = SCROLL_BAR_SET_VALUE;
  set.value = 0;
  set.max_value = 1000;
  set.page_value = 20;
  set.step_value = 1;
  ASSERT_EQ(HLDOM_OK, HTMLayoutCallBehaviorMethod(find("#sb"), &set));
  t::scroll(find("#sb"), 37);
  t::scroll(find("#sb"), 5000);  // clamped to the last page
  // Max 1000 with a page of 20 leaves 980 as the last position, so 5000 is clamped to 980.
  EXPECT_EQ((std::vector<int>{37, 980}), owner.positions);
  SCROLLBAR_VALUE_PARAMS get{};
  get.methodID = SCROLL_BAR_GET_VALUE;
  ASSERT_EQ(HLDOM_OK, HTMLayoutCallBehaviorMethod(find("#sb"), &get));
  EXPECT_EQ(980, get.value);
  EXPECT_EQ(1000, get.max_value);
  list.detach_event_handler(&owner);
}
