// The named input behaviours, driven as a user would through the engine's test-driving interface.
#include "ui/html/behaviors.h"

#include <gmock/gmock.h>

#include "htmlayout_test.h"
#include "ui_test.h"

namespace {

using ::testing::ElementsAre;
namespace drive = platform::htmlayout::test;

// Windows virtual-key codes of Delete, Home and End, used by clear.
constexpr UINT kVkDelete = 0x2E;
constexpr UINT kVkHome = 0x24;
constexpr UINT kVkEnd = 0x23;

class InputBehaviours : public ui_test::fixture {
 protected:
  // The behaviours are registered before any document exists, so the styles naming them bind when
  // each test loads its page.
  void SetUp() override {
    fixture::SetUp();
    trhtml::register_input_behaviors();
    doc_.emplace();
  }
  void TearDown() override {
    // The document is destroyed before the fixture tears down.
    doc_.reset();
    fixture::TearDown();
  }
  void load(const char* html) { ASSERT_TRUE(doc_->load(html)); }
  HELEMENT find(const char* selector) { return doc_->find(selector); }
  std::wstring text(const char* selector) { return htmlaux::edit_get_text(find(selector)); }
  // Focus, Home, then Shift+End selects all the text and Delete empties it; this goes through the
  // behaviour just as typing does.
  void clear(HELEMENT he) {
    drive::focus(he);
    drive::key(he, kVkHome);
    drive::key(he, kVkEnd, SHIFT_KEY_PRESSED);
    drive::key(he, kVkDelete);
  }

  std::optional<drive::document> doc_;
};

TEST_F(InputBehaviours, AProxyPortKeepsItsLastAcceptedTextAndTheCaret) {
  load("<input id=port style='behavior: edit proxy-port'>");
  HELEMENT port = find("#port");
  drive::type(port, L"12345");
  EXPECT_EQ(text("#port"), L"12345");
  // A sixth digit in the middle: the five digits come back and the caret stays after the typed place.
  htmlaux::edit_set_selection(port, 2, 2);
  drive::type(port, L"9");
  EXPECT_EQ(text("#port"), L"12345");
  UINT start = 0, end = 0;
  htmlaux::edit_get_selection(port, start, end);
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(end, 3u);

  clear(port);
  EXPECT_EQ(text("#port"), L"");  // an empty box is acceptable
  // Keys are typed one at a time: the fifth zero would make 70000, which is refused, so 7000
  // stays.
  drive::type(port, L"70000");
  EXPECT_EQ(text("#port"), L"7000");
  drive::type(port, L"x");
  EXPECT_EQ(text("#port"), L"7000");
}

TEST_F(InputBehaviours, HoursAndMinutesRefuseImpossibleValues) {
  load("<input id=h style='behavior: edit hours'><input id=m style='behavior: edit minutes'>");
  struct {
    const char* box;
    const wchar_t* typed;
    const wchar_t* shown;
  } cases[] = {{"#h", L"24", L"2"},  {"#h", L"23", L"23"}, {"#h", L"7", L"7"},  {"#h", L"123", L"12"},
               {"#m", L"59", L"59"}, {"#m", L"60", L"6"},  {"#m", L"5a", L"5"}, {"#m", L"", L""}};
  // Each case clears the box, then types key by key. For hours, "24" stops at "2" and "123" at
  // "12"; for minutes, "60" stops at "6" and "5a" at "5".
  for (const auto& c : cases) {
    clear(find(c.box));
    drive::type(find(c.box), c.typed);
    EXPECT_EQ(text(c.box), c.shown) << c.box << " typed " << ::testing::PrintToString(std::wstring(c.typed));
  }
}

// Two boxes of one behaviour: a box whose text was already impossible when the change began goes back to its
// own last accepted text, never to the other box's.
TEST_F(InputBehaviours, EachBoxRestoresItsOwnText) {
  load("<input id=a style='behavior: edit hours'><input id=b style='behavior: edit hours'>");
  drive::type(find("#b"), L"5");
  // Text set by the program bypasses the behaviour, so #b holds 99 while its last accepted text is
  // still 5.
  htmlaux::edit_set_text(find("#b"), L"99");  // set by the program, not typed
  drive::type(find("#a"), L"12");
  // Typing into #b starts from an impossible text, so the result is refused and #b goes back to 5,
  // not to #a's 12.
  drive::type(find("#b"), L"1");
  EXPECT_EQ(text("#a"), L"12");
  EXPECT_EQ(text("#b"), L"5");
}

TEST_F(InputBehaviours, ASectionHeaderTogglesItsSection) {
  load(
      "<div id=outer><div id=holder><button id=head style='behavior: button section'>Head</button></div>"
      "<div id=body><input id=first focus></div></div>");
  HELEMENT head = find("#head");
  // #body is the sibling of the header's holder. A click sets expanded on both and moves focus to
  // #first, which carries the focus attribute; a second click removes expanded from both.
  drive::click(head);
  EXPECT_EQ(htmlaux::attribute(htmlaux::element(head), "expanded").get(), L"true");
  EXPECT_EQ(htmlaux::attribute(htmlaux::element(find("#body")), "expanded").get(), L"true");
  EXPECT_EQ(drive::focused(doc_->hwnd()), find("#first"));
  drive::click(head);
  EXPECT_EQ(htmlaux::element(head).get_attribute("expanded"), nullptr);
  EXPECT_EQ(htmlaux::element(find("#body")).get_attribute("expanded"), nullptr);

  // Keyboard focus marks the header; a mouse click does not, and losing the focus clears the mark.
  drive::focus(head);
  EXPECT_NE(htmlaux::element(head).get_attribute("keyboard-focus"), nullptr);
  drive::click(find("#first"));
  EXPECT_EQ(htmlaux::element(head).get_attribute("keyboard-focus"), nullptr);
  drive::click(head);
  EXPECT_EQ(htmlaux::element(head).get_attribute("keyboard-focus"), nullptr);
  EXPECT_EQ(errors(), 0u);
}

TEST_F(InputBehaviours, ASectionHeaderWithoutABodyIsLogged) {
  // Here the header's holder has no sibling, so the click finds no section body and exactly one
  // line is logged.
  load("<div><button id=head style='behavior: button section'>Head</button></div>");
  drive::click(find("#head"));
  EXPECT_EQ(logged("behavior_section::handle_event").size(), 1u);
}

TEST_F(InputBehaviours, AnElementThatBecomesVisibleTakesTheFocus) {
  load("<div id=panel style='display:none'><input id=name class=wide style='behavior: edit focus'></div>");
  // Inside display:none nothing has focus until show makes the panel visible.
  EXPECT_EQ(drive::focused(doc_->hwnd()), nullptr);
  htmlaux::show(doc_->root(), "#panel");
  EXPECT_EQ(drive::focused(doc_->hwnd()), find("#name"));
  // The log line names the element by its tag, class and id.
  EXPECT_THAT(logged("Autofocusing"), ElementsAre("0 Autofocusing <input .wide #name>"));
}

TEST_F(InputBehaviours, TheWhiteListsRemoveButtonFollowsTheSelection) {
  load(
      "<div id=list style='behavior: dnv-white-list'><table style='behavior: grid'>"
      "<tr id=r1><td>one</td></tr><tr id=r2><td>two</td></tr></table>"
      "<button id=remove-from-white-list-button>Remove</button></div>");
  HELEMENT button = find("#remove-from-white-list-button");
  // The button starts disabled, so the click on #r2 has to enable it.
  htmlaux::disable_element(htmlaux::element(button));
  drive::click(find("#r2"));
  EXPECT_FALSE(htmlaux::element(button).get_state(STATE_DISABLED));
  // Unchecking the row without an update and sending TABLE_ROW_CLICK by hand leaves no checked
  // row, so the behaviour disables the button again.
  HTMLayoutSetElementState(find("#r2"), 0, STATE_CHECKED, FALSE);
  HTMLayoutSendEvent(find("table"), TABLE_ROW_CLICK, find("table"), 1, nullptr);
  EXPECT_TRUE(htmlaux::element(button).get_state(STATE_DISABLED));
}

// The value behaviour with a fixed dictionary standing in for the translator.
struct dictionary : behavior_value {
  std::map<std::wstring, std::string> texts;
  std::string translate_utf8(const std::wstring& key) override {
    auto it = texts.find(key);
    // Unknown keys answer an empty string, which the value behaviour treats as no translation.
    return it == texts.end() ? std::string() : it->second;
  }
};

TEST_F(InputBehaviours, KeyedElementsShowTheirTranslation) {
  dictionary dict;
  dict.texts = {{L"HELLO", "Hello <b>you</b>"}, {L"BYE", "Bye"}};
  load(
      "<style>[key] { behavior: value; }</style>"
      "<p id=a key=HELLO>page text</p><p id=b key=HELLO>page</p><p id=none key=MISSING>kept</p>"
      "<div role=overflow-tooltip><span id=tip key=HELLO>tooltip text</span></div>");
  // Markup in a translation is rendered, so the inner text loses the <b> tags. #tip inside
  // role=overflow-tooltip keeps its page text and is not counted, so HELLO counts 2.
  EXPECT_STREQ(htmlaux::get_inner_text(find("#a")), "Hello you");
  EXPECT_STREQ(htmlaux::get_inner_text(find("#b")), "Hello you");
  EXPECT_STREQ(htmlaux::get_inner_text(find("#none")), "kept");
  EXPECT_STREQ(htmlaux::get_inner_text(find("#tip")), "tooltip text");
  EXPECT_EQ(dict.element_count(L"HELLO"), 2u);

  dict.texts[L"HELLO"] = "Hi";
  dict.texts[L"MISSING"] = "";
  // Re-translates every keyed element with the updated dictionary; the empty translation for
  // MISSING leaves "kept" in place.
  dict.translate_tree(L"");
  EXPECT_STREQ(htmlaux::get_inner_text(find("#a")), "Hi");
  EXPECT_STREQ(htmlaux::get_inner_text(find("#none")), "kept");  // an empty translation changes nothing

  // Switches #b to BYE: its key attribute is rewritten and each key's count moves with it.
  dict.translate_element(find("#b"), L"BYE");
  EXPECT_STREQ(htmlaux::get_inner_text(find("#b")), "Bye");
  EXPECT_EQ(htmlaux::attribute(htmlaux::element(find("#b")), "key").get(), L"BYE");
  EXPECT_EQ(dict.element_count(L"HELLO"), 1u);
  EXPECT_EQ(dict.element_count(L"BYE"), 1u);

  // Deleting an element drops it from its key's count; unloading the document empties the rest.
  HTMLayoutDeleteElement(find("#b"));
  EXPECT_EQ(dict.element_count(L"BYE"), 0u);
  doc_.reset();  // unloading detaches the rest
  EXPECT_EQ(dict.element_count(L"HELLO"), 0u);
}

}  // namespace
