// The parser, the DOM calls and element lifetime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "htmlayout_dom.hpp"
#include "htmlayout_test.h"

using htmlayout::dom::element;
using platform::htmlayout::test::document;
using platform::htmlayout::test::dump;

namespace {

// Fails the current test unless the call returns HLDOM_OK; a null buffer gives an empty string, so
// the comparisons that follow still run and report the mismatch.
std::string utf8_text(HELEMENT he) {
  LPBYTE t = nullptr;
  EXPECT_EQ(HLDOM_OK, HTMLayoutGetElementInnerText(he, &t));
  return t ? reinterpret_cast<const char*>(t) : "";
}

std::string tag(HELEMENT he) {
  LPCSTR t = nullptr;
  HTMLayoutGetElementType(he, &t);
  return t ? t : "";
}

// The status is ignored here and in child: a failed call leaves 0 or nullptr, so a wrong tree
// shows up as a count or tag mismatch in the test.
UINT children(HELEMENT he) {
  UINT n = 0;
  HTMLayoutGetChildrenCount(he, &n);
  return n;
}

HELEMENT child(HELEMENT he, UINT i) {
  HELEMENT c = nullptr;
  HTMLayoutGetNthChild(he, i, &c);
  return c;
}

}  // namespace

TEST(Parser, BuildsTheTreeAsWrittenWithoutImpliedElements) {
  document doc;
  ASSERT_TRUE(
      doc.load("<!DOCTYPE html><html><head><style>p{color:red}</style></head><body>"
               "<table id=t><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"
               "<!-- <p id=hidden>not here</p> -->"
               "<p id=e>&lt;x&gt; &amp; &quot;q&quot; &#65;&#x42;&nbsp;&unknown;</p>"
               "<div id=v>one<br>two<img src='res:x.png'>three<input id=i value=5></div>"
               "<ul id=open><li>one<li>two</ul></body></html>"));
  HELEMENT table = doc.find("#t");
  ASSERT_NE(nullptr, table);
  ASSERT_EQ(2u, children(table));  // rows are the table's own children: no tbody is implied
  EXPECT_EQ("tr", tag(child(table, 0)));
  EXPECT_EQ("ab", utf8_text(child(table, 0)));
  EXPECT_EQ(nullptr, doc.find("#hidden"));
  // Named and numeric references decode (&#65; to A, &#x42; to B), &nbsp; becomes U+00A0 as the
  // two UTF-8 bytes C2 A0, and the unknown reference is kept as written.
  EXPECT_EQ("<x> & \"q\" AB\xC2\xA0&unknown;", utf8_text(doc.find("#e")));
  HELEMENT v = doc.find("#v");
  EXPECT_EQ(3u, children(v));  // br, img and input are void: they hold nothing
  EXPECT_EQ("br", tag(child(v, 0)));
  // Index 2 is input and not a text run: the text pieces one, two and three are not counted among
  // the three children, so br, img and input take indices 0 to 2.
  EXPECT_EQ("input", tag(child(v, 2)));
  // Unclosed list items nest as written (a tolerant parser, not an HTML5 one): nothing is lost.
  EXPECT_EQ("onetwo", utf8_text(doc.find("#open")));
  EXPECT_EQ("html", tag(doc.root()));
}

TEST(Parser, StrayEndTagsAndUnclosedElementsLoseNothing) {
  document doc;
  // The stray </span> is dropped, the open p is closed by the </div> of #a, and #c is closed by
  // the end of input.
  ASSERT_TRUE(doc.load("<div id=a>x</span>y<p id=b>z</div><div id=c>w"));
  EXPECT_EQ("xyz", utf8_text(doc.find("#a")));
  EXPECT_EQ("w", utf8_text(doc.find("#c")));
  EXPECT_NE(nullptr, doc.find("#a > #b"));
}

TEST(Parser, EmptyDocumentIsRefused) {
  document doc;
  EXPECT_FALSE(doc.load(""));
  // The raw call is refused as well when given a null buffer of length zero.
  EXPECT_EQ(FALSE, HTMLayoutLoadHtml(doc.hwnd(), nullptr, 0));
}

TEST(Dom, AttributesNamesIgnoreCaseAndNullRemoves) {
  document doc;
  ASSERT_TRUE(doc.load("<p id=a Data-X='1' flag>t</p>"));
  HELEMENT a = doc.find("#a");
  LPCWSTR v = nullptr;
  ASSERT_EQ(HLDOM_OK, HTMLayoutGetAttributeByName(a, "data-x", &v));
  EXPECT_STREQ(L"1", v);
  ASSERT_EQ(HLDOM_OK, HTMLayoutGetAttributeByName(a, "flag", &v));
  // A valueless attribute reads as an empty string, not null, which is how present is told from
  // absent.
  EXPECT_STREQ(L"", v);
  ASSERT_EQ(HLDOM_OK, HTMLayoutSetAttributeByName(a, "FLAG", nullptr));
  ASSERT_EQ(HLDOM_OK, HTMLayoutGetAttributeByName(a, "flag", &v));
  // After removal through the upper-case name, the lookup still returns HLDOM_OK but with a null
  // value.
  EXPECT_EQ(nullptr, v);
  EXPECT_EQ(HLDOM_OK, HTMLayoutSetAttributeByName(a, "absent", nullptr));
}

TEST(Dom, InnerTextAndHtml) {
  document doc;
  ASSERT_TRUE(doc.load("<div id=a><b>bold</b> and <i>it</i></div><div id=b></div>"));
  element a = doc.find("#a");
  EXPECT_EQ(L"bold and it", a.text());
  a.set_text(L"plain <text>");
  // set_text leaves one text run, not parsed markup, so its angle brackets come back escaped in
  // the serialised HTML.
  EXPECT_EQ(0u, a.children_count());
  EXPECT_EQ("<div id=\"a\">plain &lt;text&gt;</div>", a.get_html(true));
  element b = doc.find("#b");
  b.set_html("<span class=s>1</span><span class=s>2</span>");
  EXPECT_EQ(2u, b.children_count());
  b.set_html("<span>0</span>", SIH_INSERT_AT_START);
  b.set_html("<span>3</span>", SIH_APPEND_AFTER_LAST);
  EXPECT_EQ(L"0123", b.text());
  // child(1) is the span holding 1; SOH_REPLACE replaces that element itself, not its content,
  // turning 0123 into 0x23.
  b.child(1).set_html("<em>x</em>", SOH_REPLACE);
  EXPECT_EQ(L"0x23", b.text());
  std::wstring w = L"\u00e9t\u00e9";
  ASSERT_EQ(HLDOM_OK, HTMLayoutSetElementInnerText16(b, w.c_str(), static_cast<UINT>(w.size())));
  // Three UTF-16 units go in; each é comes back as the two UTF-8 bytes C3 A9.
  EXPECT_EQ("\xC3\xA9t\xC3\xA9", utf8_text(b));
}

TEST(Dom, CreateInsertDetachSwapDelete) {
  document doc;
  ASSERT_TRUE(doc.load("<ul id=l><li id=a>a</li><li id=b>b</li></ul>"));
  element list = doc.find("#l");
  element c = element::create("li", L"c");
  list.insert(c, 1);
  EXPECT_EQ(L"acb", list.text());
  EXPECT_EQ(1u, c.index());
  list.append(element::create("li", L"d"));
  EXPECT_EQ(L"acbd", list.text());

  element a = doc.find("#a");
  a.detach();
  EXPECT_EQ(L"cbd", list.text());
  EXPECT_FALSE(a.parent().is_valid());
  EXPECT_EQ(L"a", a.text());  // a detached element lives while referenced
  // An index past the child count appends at the end.
  list.insert(a, 0x7FFFFFFF);
  EXPECT_EQ(L"cbda", list.text());

  // Swap inside one parent, then with an element in no tree (it takes the place, the other leaves).
  ASSERT_EQ(HLDOM_OK, HTMLayoutSwapElements(list.child(0), list.child(3)));
  // Children were c, b, d, a; swapping positions 0 and 3 gives a, b, d, c.
  EXPECT_EQ(L"abdc", list.text());
  element fresh = element::create("li", L"n");
  element old = list.child(1);
  // old is b at position 1; fresh takes that slot, giving a, n, d, c, while b leaves the tree.
  ASSERT_EQ(HLDOM_OK, HTMLayoutSwapElements(fresh, old));
  EXPECT_EQ(L"andc", list.text());
  EXPECT_FALSE(old.parent().is_valid());

  // An element cannot go inside itself.
  EXPECT_EQ(HLDOM_INVALID_PARAMETER, HTMLayoutInsertElement(list, list.child(0), 0));

  HELEMENT raw = list.child(0);
  element held = raw;
  ASSERT_EQ(HLDOM_OK, HTMLayoutDeleteElement(raw));
  EXPECT_EQ(L"ndc", list.text());
  EXPECT_EQ(HLDOM_PASSIVE_HANDLE, HTMLayout_UseElement(raw));  // deleted while held: passive
  // raw is the same element as a (first child after the swaps), so both held and a must be
  // released before the handle turns invalid.
  held = element();
  a = element();                                               // the last reference
  EXPECT_EQ(HLDOM_INVALID_HANDLE, HTMLayout_UseElement(raw));  // and gone once released
  EXPECT_EQ(HLDOM_INVALID_HANDLE, HTMLayout_UseElement(nullptr));
}

TEST(Dom, HandlesOfAnUnloadedDocumentStopWorking) {
  document doc;
  ASSERT_TRUE(doc.load("<p id=a>x</p>"));
  HELEMENT a = doc.find("#a");
  element held = a;
  HELEMENT b = doc.find("html");  // not found: the root itself is not a descendant
  EXPECT_EQ(nullptr, b);
  ASSERT_TRUE(doc.load("<p id=a>y</p>"));
  // The held wrapper keeps the old handle from being invalid, but after a reload it no longer
  // answers with HLDOM_OK.
  EXPECT_NE(HLDOM_OK, HTMLayout_UseElement(a));
  UINT n = 0;
  EXPECT_EQ(HLDOM_PASSIVE_HANDLE, HTMLayoutGetChildrenCount(a, &n));
  EXPECT_EQ(L"y", element(doc.find("#a")).text());
}

TEST(Dom, UnreferencedCreatedElementsAreReclaimedAtThePump) {
  document doc;
  ASSERT_TRUE(doc.load("<p>x</p>"));
  HELEMENT h = nullptr;
  // Created with no wrapper taking a reference, so nothing keeps it beyond the next pump.
  ASSERT_EQ(HLDOM_OK, HTMLayoutCreateElement("div", L"t", &h));
  EXPECT_EQ(HLDOM_OK, HTMLayoutSetAttributeByName(h, "a", L"1"));  // usable until the pump
  platform::htmlayout::test::pump(doc.hwnd());
  EXPECT_EQ(HLDOM_INVALID_HANDLE, HTMLayout_UseElement(h));
  // A referenced one survives the pump and ends with its last reference.
  element e = element::create("div");
  HELEMENT eh = e;
  platform::htmlayout::test::pump(doc.hwnd());
  EXPECT_EQ(HLDOM_OK, HTMLayoutSetAttributeByName(eh, "a", L"1"));
  e = element();
  EXPECT_EQ(HLDOM_INVALID_HANDLE, HTMLayout_UseElement(eh));
}

TEST(Dom, StyleAttributesOwnValueBeforeStyleSheet) {
  document doc;
  ASSERT_TRUE(
      doc.load("<style>#a { display: block; margin: 1px 2px } .x { visibility: hidden }</style>"
               "<div id=a style='display:none'>a</div><div id=b class=x>b</div>"));
  element a = doc.find("#a");
  EXPECT_STREQ(L"none", a.get_style_attribute("display"));
  // The shorthand margin 1px 2px sets 2px on the right side.
  EXPECT_STREQ(L"2px", a.get_style_attribute("margin-right"));
  EXPECT_FALSE(a.visible());
  // Removing the inline value lets the style sheet's display: block show through.
  a.set_style_attribute("display", nullptr);
  EXPECT_STREQ(L"block", a.get_style_attribute("display"));
  EXPECT_TRUE(a.visible());
  element b = doc.find("#b");
  EXPECT_FALSE(b.visible());
  // visibility: hidden makes b invisible, yet display is set by no rule, so reading it gives null.
  EXPECT_EQ(nullptr, b.get_style_attribute("display"));
  b.set_attribute("class", nullptr);
  EXPECT_TRUE(b.visible());
}

TEST(Dom, DumpShowsTagsAttributesStatesAndText) {
  document doc;
  ASSERT_TRUE(doc.load("<div id=a class='x y' name=n><span>t</span></div>"));
  element a = doc.find("#a");
  a.set_state(STATE_CURRENT);
  // Format: tag, #id and .classes, other attributes in brackets, states after a colon, then each
  // child on its own line indented two spaces with its text quoted.
  EXPECT_EQ("div#a.x.y [name=n] :current\n  span \"t\"\n", dump(a));
}
