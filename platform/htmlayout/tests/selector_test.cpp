// Selector matching over one document, a table of cases; invalid selectors are errors, never empty matches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "htmlayout_dom.hpp"
#include "htmlayout_test.h"

using htmlayout::dom::element;
using platform::htmlayout::test::document;

namespace {

// The single page every test here loads except the two style tests. With the elements in document
// order, its ids are: body, nav, n1, n2, t, h, h1, r1, c1, r2, c2, form, in1, in2, link. n1 has a
// bare current attribute, which [current] tests; the tr:current cases depend only on states that
// the test body sets.
const char kPage[] =
    "<html><body id=body>"
    "<ul id=nav><li id=n1 name=overview current>o</li><li id=n2 name=scan>s</li></ul>"
    "<table id=t class='extensions-list grid' fixedrows=1>"
    "<tr id=h><th id=h1>head</th></tr>"
    "<tr id=r1 class=row><td id=c1 class='edit'>a</td></tr>"
    "<tr id=r2 class='row odd'><td id=c2 class=remove>b</td></tr>"
    "</table>"
    "<div id=form><input id=in1 type=text name='proxy_host' value='x'><input id=in2 type=checkbox lang='en-US'>"
    "<a id=link href='http://example.com/a.html'>l</a></div>"
    "</body></html>";

struct select_case {
  // A selector can be valid and still match nothing. Its ids are then the empty string, as for
  // body > li, where each li's parent is ul.
  const char* selector;
  const char* ids;  // space separated, document order; "!" = invalid selector
};

// Each row is checked against kPage. For example, #h ~ tr gives r1 r2 because both rows follow h
// under the same parent. #h1 + * gives nothing because h1 is the only child of h.
const select_case kCases[] = {
    // type, id, class, universal
    {"li", "n1 n2"},
    {"#r2", "r2"},
    {".row", "r1 r2"},
    {"tr.row.odd", "r2"},
    {"*#c1", "c1"},
    // attributes, quoted and bare values, operators
    {"[current]", "n1"},
    {"[name=scan]", "n2"},
    {"[name='proxy_host']", "in1"},
    {"[name=\"overview\"]", "n1"},
    {"[id=remove-from-white-list-button]", ""},
    {"[class~=grid]", "t"},
    {"[lang|=en]", "in2"},
    {"[href^='http://']", "link"},
    {"[href$=.html]", "link"},
    {"[href*=example]", "link"},
    {"[type=checkbox]", "in2"},
    // combinators
    {"#nav li", "n1 n2"},
    {"body > ul > li", "n1 n2"},
    {"body > li", ""},
    {"table td", "c1 c2"},
    {"#h1 + *", ""},
    {"#r1 + tr", "r2"},
    {"#h ~ tr", "r1 r2"},
    // lists
    {".edit, .remove", "c1 c2"},
    {".remove, .edit", "c1 c2"},  // document order, not list order
    {"#n2,#n1", "n1 n2"},
    // structure
    {"tr:first-child", "h"},
    {"tr:last-child", "r2"},
    {"th:only-child", "h1"},
    // states (set in the test body: r1 current+checked, r2 checked, c2 disabled)
    {"tr:current", "r1"},
    {"tr:checked", "r1 r2"},
    {"tr:current:checked", "r1"},
    {"tr:checked:current", "r1"},
    {"td:disabled", "c2"},
    {"td:enabled", "c1"},
    {"tr:expanded", ""},
    {"li:hover, li:visited, li:focus, li:collapsed", ""},
    // invalid
    {"", "!"},
    {"   ", "!"},
    {"li,", "!"},
    {",li", "!"},
    {"li >", "!"},
    {"> li", "!"},
    {"[name", "!"},
    {"[name=]", "!"},
    {"[=x]", "!"},
    {"[name='x]", "!"},
    {"li:nosuchstate", "!"},
    {"li::before", "!"},
    {"#", "!"},
    {".", "!"},
    {"li!", "!"},
    {"li..x", "!"},
};

// Appends each matched element's id to the std::string passed as param, narrowing each wchar_t to
// char; the ids in kPage are plain ASCII. A null id adds only the separator.
BOOL CALLBACK collect(HELEMENT he, LPVOID param) {
  LPCWSTR id = nullptr;
  HTMLayoutGetAttributeByName(he, "id", &id);
  auto* out = static_cast<std::string*>(param);
  // Adds a separator before every id except the first, so the result compares directly with
  // strings like "n1 n2".
  if (!out->empty()) *out += ' ';
  for (const wchar_t* p = id; p && *p; ++p) *out += static_cast<char>(*p);
  // FALSE lets the walk go on to the next match. CallbackStopsTheWalk shows that TRUE ends it.
  return FALSE;
}

}  // namespace

TEST(Selectors, TableOfCases) {
  document doc;
  ASSERT_TRUE(doc.load(kPage));
  // The state bits are OR'd, so r1 gets both states. That is why tr:current:checked and
  // tr:checked:current both give r1.
  element(doc.find("#r1")).set_state(STATE_CURRENT | STATE_CHECKED);
  element(doc.find("#r2")).set_state(STATE_CHECKED);
  element(doc.find("#c2")).set_state(STATE_DISABLED);
  for (const auto& c : kCases) {
    std::string got;
    // The walk starts at the root, so every element of kPage below it can match.
    HLDOM_RESULT r = HTMLayoutSelectElements(doc.root(), c.selector, &collect, &got);
    if (std::string(c.ids) == "!") {
      EXPECT_EQ(HLDOM_INVALID_PARAMETER, r) << "selector: \"" << c.selector << "\"";
      // The table string "!" means the call must fail, and collect must never run.
      EXPECT_EQ("", got) << "an invalid selector calls nothing: \"" << c.selector << "\"";
    } else {
      EXPECT_EQ(HLDOM_OK, r) << "selector: \"" << c.selector << "\"";
      // The exact comparison also checks order: for .remove, .edit the result is c1 c2, in
      // document order.
      EXPECT_EQ(c.ids, got) << "selector: \"" << c.selector << "\"";
    }
  }
}

TEST(Selectors, WideFormAndScopeIsUnderTheElement) {
  document doc;
  ASSERT_TRUE(doc.load(kPage));
  std::string got;
  ASSERT_EQ(HLDOM_OK, HTMLayoutSelectElementsW(doc.find("#t"), L"tr > td", &collect, &got));
  EXPECT_EQ("c1 c2", got);
  got.clear();
  // The element itself is not among the results, though ancestors above it take part in matching.
  ASSERT_EQ(HLDOM_OK, HTMLayoutSelectElements(doc.find("#r1"), "body tr, body td", &collect, &got));
  EXPECT_EQ("c1", got);
}

TEST(Selectors, CallbackStopsTheWalk) {
  document doc;
  ASSERT_TRUE(doc.load(kPage));
  int calls = 0;
  // The lambda captures nothing, so it converts to the callback pointer type. It returns TRUE, so
  // only the first of the two td elements is counted.
  auto first = [](HELEMENT, LPVOID p) -> BOOL {
    ++*static_cast<int*>(p);
    return TRUE;
  };
  ASSERT_EQ(HLDOM_OK, HTMLayoutSelectElements(doc.root(), "td", first, &calls));
  EXPECT_EQ(1, calls);
}

TEST(Selectors, AttributeAndStateChangesAreSeenByLaterSelections) {
  document doc;
  ASSERT_TRUE(doc.load(kPage));
  element nav = doc.find("#nav");
  EXPECT_EQ(L"n1", element(nav.find_first("[current]")).attribute("id"));
  element(doc.find("#n1")).remove_attribute("current");
  // The empty value still makes the attribute present, and presence is all that [current] tests.
  element(doc.find("[name=scan]")).set_attribute("current", L"");
  EXPECT_EQ(L"n2", nav.find_first("[current]").attribute("id"));
  EXPECT_FALSE(element(doc.find("tr:current")).is_valid());
  element(doc.find("#r2")).set_state(STATE_CURRENT);
  EXPECT_EQ(L"r2", element(doc.find("tr:current")).attribute("id"));
  // The second argument clears bits: after this, no row carries STATE_CURRENT.
  element(doc.find("#r2")).set_state(0, STATE_CURRENT);
  EXPECT_FALSE(element(doc.find("tr:current")).is_valid());
  // Replacing the class drops edit. .remove now matches c1 and c2, giving 2.
  element(doc.find("#c1")).set_attribute("class", L"remove");
  EXPECT_EQ(2u, element(doc.root()).find_all(".remove").size());
}

TEST(Selectors, SelectParentAndVisit) {
  document doc;
  ASSERT_TRUE(doc.load(kPage));
  HELEMENT found = nullptr;
  // Depth 0 sets no limit: the search goes from c2 up through td's ancestors to the table.
  ASSERT_EQ(HLDOM_OK, HTMLayoutSelectParent(doc.find("#c2"), "table", 0, &found));
  EXPECT_EQ(doc.find("#t"), found);
  ASSERT_EQ(HLDOM_OK, HTMLayoutSelectParent(doc.find("#c2"), "[id]", 0, &found));
  EXPECT_EQ(doc.find("#c2"), found);  // itself first
  ASSERT_EQ(HLDOM_OK, HTMLayoutSelectParent(doc.find("#c2"), "table", 1, &found));
  // The call still returns HLDOM_OK; "not found" shows as found being null.
  EXPECT_EQ(nullptr, found);  // one level up is the row only
  EXPECT_EQ(HLDOM_INVALID_PARAMETER, HTMLayoutSelectParent(doc.find("#c2"), "[", 0, &found));

  std::string got;
  // A null tag means any tag. This matches on the id attribute having the value c2.
  ASSERT_EQ(HLDOM_OK, HTMLayoutVisitElements(doc.root(), nullptr, "id", L"c2", &collect, &got, 0));
  EXPECT_EQ("c2", got);
  got.clear();
  ASSERT_EQ(HLDOM_OK, HTMLayoutVisitElements(doc.root(), "tr", nullptr, nullptr, &collect, &got, 0));
  EXPECT_EQ("h r1 r2", got);
  got.clear();
  // With no value given, any element with an id matches. Depth 1 keeps the visit to the root's
  // children, so only body is reported.
  ASSERT_EQ(HLDOM_OK, HTMLayoutVisitElements(doc.root(), nullptr, "id", nullptr, &collect, &got, 1));
  EXPECT_EQ("body", got);
}

// Two rules are skipped: li:nosuch and li[ fail to parse. The rule for #a is inside a CSS comment.
// So only #b and, through @media screen, #c are hidden.
TEST(Selectors, StyleSheetSkipsBadRulesAndKeepsGoodOnes) {
  document doc;
  ASSERT_TRUE(
      doc.load("<style>li:nosuch { display: none } li[ { display:none } #b { display: none } "
               "@media screen { #c { display: none } } /* #a { display: none } */</style>"
               "<ul><li id=a>a</li><li id=b>b</li><li id=c>c</li></ul>"));
  EXPECT_TRUE(element(doc.find("#a")).visible());
  EXPECT_FALSE(element(doc.find("#b")).visible());
  EXPECT_FALSE(element(doc.find("#c")).visible());
}

// The id selector outranks the others, so height is 10px whatever the order. The two width rules
// are equally specific, so the later one wins with 2px.
TEST(Selectors, SpecificityAndOrderDecide) {
  document doc;
  ASSERT_TRUE(
      doc.load("<style>#x { height: 10px } div.c { height: 20px } div { height: 30px } .c { height: 40px }"
               "div.c { width: 1px } div.c { width: 2px }</style><div id=x class=c>t</div>"));
  element x = doc.find("#x");
  EXPECT_STREQ(L"10px", x.get_style_attribute("height"));
  EXPECT_STREQ(L"2px", x.get_style_attribute("width"));
}
