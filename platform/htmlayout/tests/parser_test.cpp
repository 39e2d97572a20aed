// Character references and style sheet structure, as tables of cases.
#include <gtest/gtest.h>

#include <string>

#include "htmlayout_dom.hpp"
#include "htmlayout_test.h"

using htmlayout::dom::element;
using platform::htmlayout::test::document;

namespace {

struct reference_case {
  const char* written;
  const char* text;  // UTF-8, as the element's text
};

const reference_case kText[] = {
    {"&eacute;t&eacute;", "\xC3\xA9t\xC3\xA9"},
    {"a &rarr; b", "a \xE2\x86\x92 b"},
    {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},  // two code points
    {"&Afr;", "\xF0\x9D\x94\x84"},                // beyond the basic plane
    {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
    {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
    // legacy names stand without their ';', the longest that fits
    {"&copy 2024", "\xC2\xA9 2024"},
    {"&notit;", "\xC2\xACit;"},
    {"&notin;", "\xE2\x88\x89"},
    {"&ampx", "&x"},
    // names only valid with their ';', unknown names and stray ampersands stay as written
    {"&rarr x", "&rarr x"},
    {"&nosuchname; &Eacute", "&nosuchname; \xC3\x89"},
    {"& &; &# &#x; &#xZ;", "& &; &# &#x; &#xZ;"},
    // numeric references, with or without ';'; the impossible ones become U+FFFD
    {"&#65;&#x42;&#67 &#x1F600;", "ABC \xF0\x9F\x98\x80"},
    {"&#0;&#xD800;&#x110000;&#99999999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
};

const reference_case kAttributes[] = {
    {"&eacute;&rarr;", "\xC3\xA9\xE2\x86\x92"},
    {"?a=1&copy=2&amp;b", "?a=1&copy=2&b"},  // a legacy name before '=' or a letter stays in attributes
    {"&copyx &copy; &copy", "&copyx \xC2\xA9 \xC2\xA9"},
    {"&notin;&notit", "\xE2\x88\x89&notit"},
};

std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
      s += static_cast<char>(u);
    } else if (u < 0x800) {
      s += static_cast<char>(0xC0 | (u >> 6));
      s += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      s += static_cast<char>(0xE0 | (u >> 12));
      s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (u >> 18));
      s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return s;
}

std::string utf8_text(HELEMENT he) {
  LPBYTE t = nullptr;
  EXPECT_EQ(HLDOM_OK, HTMLayoutGetElementInnerText(he, &t));
  return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace

TEST(CharacterReferences, TheStandardsTableInTextAndAttributes) {
  std::string html;
  for (std::size_t i = 0; i < std::size(kText); ++i)
    html += "<p id=t" + std::to_string(i) + ">" + kText[i].written + "</p>";
  for (std::size_t i = 0; i < std::size(kAttributes); ++i)
    html += "<p id=a" + std::to_string(i) + " title=\"" + kAttributes[i].written + "\">a</p>";
  html += "<textarea id=raw>&rarr;</textarea>";
  document doc;
  ASSERT_TRUE(doc.load(html));
  for (std::size_t i = 0; i < std::size(kText); ++i) {
    SCOPED_TRACE(kText[i].written);
    EXPECT_EQ(kText[i].text, utf8_text(doc.find(("#t" + std::to_string(i)).c_str())));
  }
  for (std::size_t i = 0; i < std::size(kAttributes); ++i) {
    SCOPED_TRACE(kAttributes[i].written);
    EXPECT_EQ(kAttributes[i].text, narrow(element(doc.find(("#a" + std::to_string(i)).c_str())).attribute("title")));
  }
  EXPECT_EQ("\xE2\x86\x92", utf8_text(doc.find("#raw")));
}

TEST(StyleSheets, BlocksNestAndCloseWhereTheyShould) {
  struct sheet_case {
    const char* sheet;
    const char* height;  // of #x; "" when no rule applies
  };
  const sheet_case cases[] = {
      {"@media screen { @media print { #x { height: 1px } } }", "1px"},
      {"@media screen { @media print { } #x { height: 2px } }", "2px"},
      {"@media screen { } #x { height: 3px }", "3px"},
      {"@font-face { a { b: c } } #x { height: 4px }", "4px"},
      {"#x { a: { b: { } } } #x { height: 5px }", "5px"},
      {"@media screen { junk } #x { height: 6px }", "6px"},
      {"@media screen { @charset x } #x { height: 7px }", "7px"},
      {"#x { height: 8px", "8px"},  // a block left open ends with the sheet
      {"@media screen { #x { height: 9px }", "9px"},
      {"@media screen { #y { } } } #x { height: 10px }", ""},  // a stray '}' spoils the rule it starts
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    document doc;
    ASSERT_TRUE(doc.load(std::string("<style>") + c.sheet + "</style><p id=x>x</p>"));
    const wchar_t* h = element(doc.find("#x")).get_style_attribute("height");
    EXPECT_EQ(std::string(c.height), narrow(h ? h : L""));
  }
}
