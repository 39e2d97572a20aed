// DOM helpers: references that must exist, the style/attribute accessor, lookups, edit boxes, row states and
// the guarded helpers that log instead of failing.
#include "ui/html/htmlaux.h"

#include <gmock/gmock.h>

#include <climits>

#include "htmlayout_test.h"
#include "ui_test.h"

namespace {

using ::testing::ElementsAre;
namespace drive = platform::htmlayout::test;

// Loads small pages into a test document and calls the DOM helpers directly, checking their
// results and, when they fail, either the exception text or the logged line. SetUp builds the
// document; TearDown clears the document root that set_text works under before dropping the
// document, so no test leaves that root pointing at a freed page. Each test loads its own page
// first, and find and root work on whatever page was loaded last.
class DomHelpers : public ui_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    doc_.emplace();
  }
  void TearDown() override {
    htmlaux::set_document_root(nullptr);
    doc_.reset();
    fixture::TearDown();
  }
  void load(const char* html) { ASSERT_TRUE(doc_->load(html)); }
  HELEMENT find(const char* selector) { return doc_->find(selector); }
  HELEMENT root() { return doc_->root(); }

  std::optional<drive::document> doc_;
};

TEST_F(DomHelpers, CountedReferencesRefuseMissingElements) {
  load("<div id=a></div>");
  EXPECT_TRUE(htmlaux::element_ref(find("#a")).is_valid());
  HELEMENT gone = find("#a");
  // The element is deleted but its handle is kept, so both a null handle and a stale one are
  // tried.
  HTMLayoutDeleteElement(gone);
  for (HELEMENT he : {static_cast<HELEMENT>(nullptr), gone}) {
    try {
      // element_ref throws for both handles, while unchecked_ref gives an invalid element instead.
      htmlaux::element_ref(he);
      ADD_FAILURE() << "referenced";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "attempt to access non existing dom element");
    }
    EXPECT_FALSE(htmlaux::unchecked_ref(he).is_valid());
  }
  htmlaux::element copy;
  // A default element holds nothing, so taking a reference from it throws.
  EXPECT_THROW(htmlaux::element_ref_copy(copy), std::runtime_error);
}

TEST_F(DomHelpers, ADashNamesTheStylePropertyWithTheAttributeAsFallback) {
  load("<style>#styled { display: block; }</style><div id=styled display=attr></div><div id=plain display=attr>");
  // With a leading dash the style property is read, and the stylesheet's block wins over the
  // attribute's attr.
  EXPECT_EQ(htmlaux::attribute(htmlaux::element(find("#styled")), "-display").get(), L"block");
  htmlaux::attribute plain(htmlaux::element(find("#plain")), "-display");
  EXPECT_TRUE(plain.equals(L"attr"));
  // Setting through the dashed name applies display none, which hides the element.
  plain.set(L"none");
  EXPECT_EQ(plain.get(), L"none");
  EXPECT_FALSE(htmlaux::element(find("#plain")).visible());
  htmlaux::attribute title(htmlaux::element(find("#plain")), "title");
  title.set(L"t");
  EXPECT_TRUE(title.equals(L"t"));
  // equals compares exactly, so a trailing blank does not match.
  EXPECT_FALSE(title.equals(L"t "));
}

TEST_F(DomHelpers, LookupsFormatTheirSelectorAndCutALongOne) {
  load("<p id=target>x</p><p class='n7'>y</p>");
  // The selector is formatted printf-style before the lookup, giving p.n7.
  EXPECT_STREQ(htmlaux::find_or_throw(root(), "p.n%d", 7).get_element_type(), "p");
  try {
    htmlaux::find_or_throw(root(), "#%s", "absent");
    ADD_FAILURE() << "found";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unable to find element using: #%s");  // the pattern as given
  }
  // The selector is cut to 2047 characters: what is left still names the element, nothing runs over.
  const std::string padded = "#target" + std::string(5000, ' ') + "#nothing";
  EXPECT_TRUE(htmlaux::find_or_throw(root(), "%s", padded.c_str()).is_valid());
  const std::wstring wide(padded.begin(), padded.end());
  // The wide form is cut in the same way.
  EXPECT_EQ(htmlaux::select_first(root(), L"%s", wide.c_str()), find("#target"));
  EXPECT_EQ(htmlaux::select_first(root(), L"#none"), nullptr);

  EXPECT_EQ(htmlaux::find_first_by_attribute(root(), L"target"), find("#target"));
  // Null when no element matches, as with select_first.
  EXPECT_EQ(htmlaux::find_first_by_attribute(root(), L"none"), nullptr);
  EXPECT_EQ(htmlaux::next_sibling(find("#target")), find("p.n7"));
  // The last paragraph has no next sibling, and neither has the root.
  EXPECT_EQ(htmlaux::next_sibling(find("p.n7")), nullptr);
  EXPECT_EQ(htmlaux::next_sibling(root()), nullptr);
}

TEST_F(DomHelpers, EditBoxes) {
  load("<input id=e>");
  HELEMENT e = find("#e");
  struct {
    const wchar_t* text;
    int value;
  } cases[] = {{L"", 0},
               {L"abc", 0},
               {L"12abc", 12},
               {L"  -7", -7},
               {L"+3", 3},
               {L"99999999999", INT_MAX},
               {L"-99999999999", INT_MIN}};
  // Leading blanks and a sign are accepted and parsing stops at the first non-digit; text with no
  // digits gives 0, and out-of-range values clamp to INT_MAX or INT_MIN.
  for (const auto& c : cases) {
    htmlaux::edit_set_text(e, c.text);
    EXPECT_EQ(htmlaux::edit_get_text(e), c.text);
    EXPECT_EQ(htmlaux::edit_integer(e), c.value) << "text: " << ::testing::PrintToString(std::wstring(c.text));
  }
  htmlaux::edit_set_text(e, L"hello");
  // On hello, a selection from 1 to 3 covers 'el'.
  ASSERT_TRUE(htmlaux::edit_set_selection(e, 1, 3));
  UINT start = 0, end = 0;
  ASSERT_TRUE(htmlaux::edit_get_selection(e, start, end));
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 3u);
  // A null edit gives false or empty text instead of failing.
  EXPECT_FALSE(htmlaux::edit_get_selection(nullptr, start, end));
  EXPECT_EQ(htmlaux::edit_get_text(nullptr), L"");
  EXPECT_EQ(htmlaux::get_control_value(e).to_string(), L"hello");
}

TEST_F(DomHelpers, TextAndHtml) {
  load("<div id=d>old</div>");
  HELEMENT d = find("#d");
  htmlaux::set_html(d, "<b>new</b> &amp; more");
  EXPECT_STREQ(htmlaux::get_inner_text(d), "new & more");
  EXPECT_NE(htmlaux::element(d).find_first("b"), nullptr);
  // A null text leaves the content as it was, while an empty html string clears it.
  htmlaux::set_inner_text(d, nullptr);
  EXPECT_STREQ(htmlaux::get_inner_text(d), "new & more");
  htmlaux::set_html(d, "");
  EXPECT_STREQ(htmlaux::get_inner_text(d), "");
}

TEST_F(DomHelpers, RowStates) {
  load("<table><tr id=r><td>x</td></tr></table><button id=b>b</button>");
  htmlaux::element row(find("#r"));
  // select_row sets checked, current and anchor; deselect_row clears the first two and keeps the
  // anchor.
  htmlaux::select_row(row);
  EXPECT_EQ(row.get_state() & (STATE_CHECKED | STATE_CURRENT | STATE_ANCHOR),
            0u + STATE_CHECKED + STATE_CURRENT + STATE_ANCHOR);
  htmlaux::deselect_row(row);
  EXPECT_EQ(row.get_state() & (STATE_CHECKED | STATE_CURRENT | STATE_ANCHOR), 0u + STATE_ANCHOR);
  htmlaux::disable_element(htmlaux::element(find("#b")));
  EXPECT_TRUE(htmlaux::element(find("#b")).get_state(STATE_DISABLED));
  htmlaux::enable_element(htmlaux::element(find("#b")));
  EXPECT_FALSE(htmlaux::element(find("#b")).get_state(STATE_DISABLED));
  htmlaux::delete_element(htmlaux::element(find("#b")));
  EXPECT_EQ(find("#b"), nullptr);
}

TEST_F(DomHelpers, GuardedHelpersActOrLogAndNeverThrow) {
  load("<div id=box>x</div><button id=b>b</button><span id=t>old</span>");
  // The guarded helpers take a root and a selector to search under it.
  htmlaux::hide(root(), "#box");
  EXPECT_FALSE(htmlaux::element(find("#box")).visible());
  htmlaux::show(root(), "#box");
  EXPECT_TRUE(htmlaux::element(find("#box")).visible());
  htmlaux::disable(root(), "#b");
  EXPECT_TRUE(htmlaux::element(find("#b")).get_state(STATE_DISABLED));
  htmlaux::enable(root(), "#b");
  EXPECT_FALSE(htmlaux::element(find("#b")).get_state(STATE_DISABLED));
  // set_text looks up its selector under the root set here, which TearDown clears again.
  htmlaux::set_document_root(root());
  htmlaux::set_text(L"new", "#t");
  EXPECT_STREQ(htmlaux::get_inner_text(find("#t")), "new");
  EXPECT_EQ(errors(), 0u);

  // A missing element leaves the document unchanged and logs one line instead of throwing.
  const std::string before = drive::dump(root());
  htmlaux::hide(root(), "#missing");
  EXPECT_EQ(drive::dump(root()), before);
  EXPECT_THAT(lines(), ElementsAre("3 htmlaux::hide exception: Unable to find element using: #missing"));
  htmlaux::show(root(), "#missing");
  htmlaux::enable(root(), "#missing");
  htmlaux::disable(root(), "#missing");
  htmlaux::set_text(L"x", "#missing");
  // Each of the other four helpers logs once under its own name.
  for (const char* name : {"htmlaux::show", "htmlaux::enable", "htmlaux::disable", "htmlaux::set_text"})
    EXPECT_EQ(logged(name).size(), 1u) << name;
}

}  // namespace
