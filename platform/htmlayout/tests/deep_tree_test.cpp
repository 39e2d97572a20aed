// Markup nested far deeper than any page: parsing, walking, styling, layout, serialising and destroying such a
// tree must neither overflow the stack nor lose anything. The work runs on a thread with a Windows-sized
// (1 MB) stack, where recursion per level would not last a few thousand levels.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_mirror.h"
#include "htmlayout_test.h"
#include "windows.h"

using htmlayout::dom::element;
namespace t = platform::htmlayout::test;

namespace {

constexpr int kDepth = 20000;

std::string nested(int depth, const std::string& inside) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<div class=\"d\">";
  s += inside;
  for (int i = 0; i < depth; ++i) s += "</div>";
  return s;
}

// Runs body on a thread with a 1 MB stack and waits for it.
void on_small_stack(std::function<void()> body) {
  auto run = [](LPVOID p) -> DWORD {
    (*static_cast<std::function<void()>*>(p))();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 1 << 20, run, &body, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  CloseHandle(thread);
}

BOOL CALLBACK count(HELEMENT, LPVOID p) {
  ++*static_cast<int*>(p);
  return FALSE;
}

std::string html_of(HELEMENT he, bool outer) {
  LPBYTE bytes = nullptr;
  EXPECT_EQ(HLDOM_OK, HTMLayoutGetElementHtml(he, &bytes, outer ? TRUE : FALSE));
  return bytes ? reinterpret_cast<const char*>(bytes) : "";
}

}  // namespace

TEST(DeepNesting, TwentyThousandLevelsWorkEverywhere) {
  on_small_stack([] {
    t::document doc;
    std::string body = nested(kDepth, "<p id=\"deep\">x &amp; y</p>");
    ASSERT_TRUE(doc.load("<html><head><style>.d { padding: 1px } #deep { height: 7px }</style></head><body>" + body +
                         "</body></html>"));
    // Selection, visiting, the cascade and inner text reach the bottom.
    element deep = doc.find("div > #deep");
    ASSERT_TRUE(deep.is_valid());
    EXPECT_STREQ(L"7px", deep.get_style_attribute("height"));
    int divs = 0;
    EXPECT_EQ(HLDOM_OK, HTMLayoutVisitElements(doc.root(), "div", nullptr, nullptr, &count, &divs, 0));
    EXPECT_EQ(kDepth, divs);
    EXPECT_EQ(L"x & y", element(doc.root()).text());
    // Serialising gives the markup back.
    element b = doc.find("body");
    EXPECT_TRUE(body == html_of(b, false));
    // Layout and painting: the upper levels are laid out, however deep the rest goes.
    t::paint(doc.hwnd());
    RECT top = element(doc.find("body > div")).get_location(ROOT_RELATIVE | BORDER_BOX);
    EXPECT_GT(top.right - top.left, 0);
    t::click(doc.find("body > div"));
    // Hiding the whole tree reports visibility changes over all of it.
    b.set_style_attribute("display", L"none");
    EXPECT_FALSE(deep.visible());
    // A fragment as deep replaces content; deleting and unloading end all of it (ASan sees any leak).
    std::string fragment = nested(kDepth, "<span id=frag>f</span>");
    ASSERT_EQ(HLDOM_OK, HTMLayoutSetElementHtml(b, reinterpret_cast<const BYTE*>(fragment.data()),
                                                static_cast<DWORD>(fragment.size()), SIH_REPLACE_CONTENT));
    EXPECT_TRUE(element(doc.find("#frag")).is_valid());
    EXPECT_EQ(HLDOM_OK, HTMLayoutDeleteElement(doc.find("body > div")));
    EXPECT_FALSE(element(doc.find("#frag")).is_valid());
    ASSERT_TRUE(doc.load("<html><body>" + nested(kDepth, "") + "</body></html>"));
  });
}

TEST(DeepNesting, TheScreensMirrorTakesTwentyThousandLevels) {
  on_small_stack([] {
    namespace mirror = platform::htmlayout::mirror;
    t::document doc;
    ASSERT_TRUE(doc.load("<html><body>" + nested(kDepth, "<p id=\"deep\">x</p>") + "</body></html>"));
    ASSERT_TRUE(mirror::start(doc.hwnd()));
    const std::string whole = mirror::take(doc.hwnd());
    EXPECT_NE(std::string::npos, whole.find("x</e-p>"));
    // A change at the bottom re-checks the subtree above it.
    element(doc.find("#deep")).set_attribute("class", L"changed");
    EXPECT_NE(std::string::npos, mirror::take(doc.hwnd()).find("changed"));
    EXPECT_NE(std::string::npos, mirror::full_html(doc.hwnd()).find("</e-div></e-div></e-body>"));
  });
}

TEST(DeepNesting, StyleSheetBlocksNestedTwentyThousandDeep) {
  on_small_stack([] {
    std::string sheet;
    for (int i = 0; i < kDepth; ++i) sheet += "@media screen { ";
    sheet += "#a { height: 7px } ";
    for (int i = 0; i < kDepth; ++i) sheet += "} ";
    sheet += "#b { height: 8px } #c { x: { y: { z: { } } } } #c { height: 9px }";
    t::document doc;
    ASSERT_TRUE(doc.load("<style>" + sheet + "</style><p id=a>a</p><p id=b>b</p><p id=c>c</p>"));
    EXPECT_STREQ(L"7px", element(doc.find("#a")).get_style_attribute("height"));
    EXPECT_STREQ(L"8px", element(doc.find("#b")).get_style_attribute("height"));
    EXPECT_STREQ(L"9px", element(doc.find("#c")).get_style_attribute("height"));
  });
}

TEST(DeepNesting, DescendantSelectorsStillFindMatchesHigherUp) {
  // A selector that fails at the nearest ancestor may still match through one further up, unless only
  // descendant combinators remain to its left (then nothing further up can do better).
  t::document doc;
  ASSERT_TRUE(
      doc.load("<body><div class=x><div class=y><div class=z><div class=y><p id=p>p</p></div></div></div></div>"));
  const struct {
    const char* selector;
    bool found;
  } cases[] = {
      {".x .y p", true},       {".x > .y p", true}, {".x .y .y p", true},     {".x > .y .z > .y > p", true},
      {"body .x .z p", true},  {".y .x p", false},  {".x .y .y .y p", false}, {"div .x p", false},
      {".z > .y .y p", false},
  };
  for (auto& c : cases) EXPECT_EQ(c.found, doc.find(c.selector) != nullptr) << c.selector;
}
