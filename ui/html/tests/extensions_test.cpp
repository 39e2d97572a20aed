// The file-extension editor, driven through a small page as a user would, and the file-type descriptions.
#include "ui/html/extensions.h"

#include <gmock/gmock.h>

#include "foundation/registry.h"
#include "htmlayout_test.h"
#include "ui/html/file_types.h"
#include "ui_test.h"

namespace {

using ::testing::ElementsAre;
using element = htmlaux::element;
namespace drive = platform::htmlayout::test;

// Drives the extensions editor behaviour through a small page by keys and clicks, and checks the
// rows it shows, which control group is visible, which buttons are disabled and which extension
// lists it hands its owner; the last test checks how file-type descriptions are chosen. The
// fixture seeds the owner's record and then loads the page, so the behaviour attached during load
// reads that record. Each change the editor commits goes to set_engine_settings, which keeps the
// list and replaces the record. Rows read back as text: a row in edit is shown in brackets and a
// checked row gets a star.
constexpr UINT kVkReturn = 13, kVkEscape = 27, kVkInsert = 45, kVkDelete = 46;

// Owner the editor talks to: current is what it reads each time, and sent keeps every committed
// extension list in order, so a test can tell both that nothing was sent and what the last list
// was.
struct settings_owner : behavior_extensions::owner {
  av::engine_settings current;
  std::vector<std::vector<std::wstring>> sent;
  av::engine_settings current_engine_settings() override { return current; }
  // The list is recorded before the record is replaced, so the editor's next read starts from what
  // it just committed.
  void set_engine_settings(const av::engine_settings& s) override {
    sent.push_back(s.extensions);
    current = s;
  }
};

// The tests look up the table, the two control groups and the buttons by these names; the
// container carries the dnv-extensions behaviour.
const char kPage[] =
    "<div id=editor style='behavior: dnv-extensions'>"
    "<table class=extensions-list style='behavior: grid'></table>"
    "<div id=extensions-select-controls><button class=add>Add</button><button class=edit>Edit</button>"
    "<button class=remove>Remove</button></div>"
    "<div id=extensions-edit-controls><button class=confirm>OK</button><button class=cancel>Cancel</button></div>"
    "</div>";

class ExtensionEditor : public ui_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    // Mixed case, a case-only duplicate and padding: the first test expects {exe, DLL, com, EXE, '
    // bat '} to show as BAT, COM, DLL, EXE.
    owner_.current.extensions = {L"exe", L"DLL", L"com", L"EXE", L" bat "};
    // The record is seeded before the load because the behaviour reads the list when it attaches;
    // later changes need show_current().
    doc_.emplace();
    ASSERT_TRUE(doc_->load(kPage));
  }
  // Reverse of SetUp's order: the document goes before the base fixture.
  void TearDown() override {
    doc_.reset();
    fixture::TearDown();
  }
  HELEMENT find(const char* selector) { return doc_->find(selector); }
  // A row in edit (it has an editing attribute) reads as its input's text in brackets, any other
  // row as its first cell; a checked row gets a trailing star, so a new empty row being edited
  // reads "[]*".
  std::vector<std::wstring> rows() {
    std::vector<std::wstring> out;
    element t(find("table"));
    for (unsigned i = 0; i < t.children_count(); ++i) {
      element row = t.child(i);
      std::wstring text = row.get_attribute("editing") ? L"[" + htmlaux::edit_get_text(row.find_first("input")) + L"]"
                                                       : row.child(0).text();
      if (row.get_state(STATE_CHECKED)) text += L"*";
      out.push_back(text);
    }
    return out;
  }
  // Matches the first cell's text exactly, case included; null when no row matches.
  HELEMENT row(const wchar_t* text) {
    element t(find("table"));
    for (unsigned i = 0; i < t.children_count(); ++i)
      if (t.child(i).child(0).text() == text) return t.child(i);
    return nullptr;
  }
  // Null when no row carries the editing attribute.
  HELEMENT input() { return find("tr[editing] input"); }
  bool disabled(const char* selector) { return element(find(selector)).get_state(STATE_DISABLED); }
  // An unset visibility gives an empty string instead of a null pointer.
  std::wstring visibility(const char* selector) {
    const wchar_t* v = element(find(selector)).get_style_attribute("visibility");
    return v ? v : L"";
  }
  // Empty when nothing was committed, so a comparison fails instead of reading from an empty
  // vector.
  std::vector<std::wstring> last_sent() {
    return owner_.sent.empty() ? std::vector<std::wstring>() : owner_.sent.back();
  }

  settings_owner owner_;
  // Declared after owner_, so it is built with a live owner; members are initialized in
  // declaration order.
  behavior_extensions editor_{owner_};
  // Optional so SetUp can build the document after the fixture is set up, and TearDown can destroy
  // it first.
  std::optional<drive::document> doc_;
};

TEST_F(ExtensionEditor, StartsFromTheEnginesListAndACommitKeepsIt) {
  // Five seeded entries become four: 'EXE' and 'exe' are one, ' bat ' is trimmed, and the list is
  // sorted in upper case.
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL", L"EXE"}));
  // The second cell holds the description the shared table gives for the lower-case extension.
  EXPECT_EQ(element(row(L"BAT")).child(1).text(), file_type_descriptions::instance().describe(L"bat"));
  EXPECT_EQ(visibility("#extensions-select-controls"), L"visible");
  EXPECT_EQ(visibility("#extensions-edit-controls"), L"collapse");
  EXPECT_TRUE(disabled(".edit"));
  EXPECT_TRUE(disabled(".remove"));

  // Insert on the table appends an empty, checked row in edit and swaps the selection buttons for
  // OK and Cancel; OK stays disabled while the input is empty.
  drive::key(find("table"), kVkInsert);
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL", L"EXE", L"[]*"}));
  EXPECT_EQ(visibility("#extensions-select-controls"), L"collapse");
  EXPECT_EQ(visibility("#extensions-edit-controls"), L"visible");
  EXPECT_TRUE(disabled(".confirm"));
  // The leading blank is trimmed and the text upper-cased on commit, giving JS.
  drive::type(input(), L" js");
  EXPECT_FALSE(disabled(".confirm"));
  // Return commits the edit: the row leaves edit, stays checked, and the whole list goes to the
  // owner.
  drive::key(input(), kVkReturn);
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL", L"EXE", L"JS*"}));
  EXPECT_EQ(last_sent(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL", L"EXE", L"JS"}));
  EXPECT_FALSE(disabled(".remove"));
  EXPECT_EQ(errors(), 0u);
}

TEST_F(ExtensionEditor, EscapeOnANewRowDeletesItAndSelectsItsNeighbour) {
  drive::click(find("button.add"));
  // Escape on a row that was never committed removes it and checks the last row, EXE; the owner
  // hears nothing.
  drive::key(input(), kVkEscape);
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL", L"EXE*"}));
  EXPECT_TRUE(owner_.sent.empty());

  drive::click(find("button.add"));
  // Blanks alone keep OK disabled, the same as an empty input.
  drive::type(input(), L"   ");
  EXPECT_TRUE(disabled(".confirm"));
  drive::key(input(), kVkReturn);  // nothing but blanks: the edit is cancelled
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL", L"EXE*"}));
  EXPECT_TRUE(owner_.sent.empty());
}

TEST_F(ExtensionEditor, AListedExtensionIsSelectedNotAddedAgain) {
  drive::key(find("table"), kVkInsert);
  drive::type(input(), L"dll");
  // DLL is already listed, in another case, so no row is added: DLL is checked instead, and the
  // unchanged list still goes to the owner.
  drive::key(input(), kVkReturn);
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL*", L"EXE"}));
  EXPECT_EQ(last_sent(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL", L"EXE"}));

  // Editing COM into a listed extension drops COM, and the engine is told so.
  drive::click(row(L"COM"));
  // Return on the table starts editing the checked row; the input keeps the old text in
  // original-value and puts the caret at its end, which is 3 for COM.
  drive::key(find("table"), kVkReturn);
  EXPECT_EQ(htmlaux::attribute(element(input()), "original-value").get(), L"COM");
  UINT start = 0, end = 0;
  htmlaux::edit_get_selection(input(), start, end);
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(end, 3u);
  drive::key(input(), 0x08);  // backspace
  drive::key(input(), 0x08);
  drive::key(input(), 0x08);
  // 'Exe' matches the listed EXE once upper-cased, so COM is dropped and no second EXE is added.
  drive::type(input(), L"Exe");
  drive::key(input(), kVkReturn);
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"DLL", L"EXE*"}));
  EXPECT_EQ(last_sent(), (std::vector<std::wstring>{L"BAT", L"DLL", L"EXE"}));
}

TEST_F(ExtensionEditor, AnEditedRowMovesToItsSortedPlace) {
  // A double click on a row also starts editing it.
  drive::double_click(row(L"BAT"));
  ASSERT_NE(input(), nullptr);
  // The input starts out holding BAT, so it is cleared before typing.
  htmlaux::edit_set_text(input(), L"");
  drive::type(input(), L"ZIP");
  drive::click(find("button.confirm"));
  // ZIP sorts after EXE, so the edited row moves from the top to the bottom and stays checked.
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"COM", L"DLL", L"EXE", L"ZIP*"}));
  EXPECT_EQ(last_sent(), (std::vector<std::wstring>{L"COM", L"DLL", L"EXE", L"ZIP"}));
  // The owner's record now holds exactly the list that was sent.
  EXPECT_EQ(owner_.current.extensions, last_sent());
}

// The editor keeps no settings of its own: what the owner's record says when a change is made is what the
// change starts from, and show_current() shows a list the owner changed after attach.
TEST_F(ExtensionEditor, EditsTheOwnersRecordAsItIsNow) {
  // Flags the editor doesn't show; the end of the test checks that a commit keeps them.
  owner_.current.use_extensions = true;
  owner_.current.ap_detect_only = true;
  owner_.current.extensions = {L"doc", L"EXE"};
  // Changing the record alone redraws nothing: the rows still show the list read at load.
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"COM", L"DLL", L"EXE"})) << "shown until told";
  editor_.show_current();
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"DOC", L"EXE"}));
  EXPECT_TRUE(owner_.sent.empty());

  // DOC is checked before the reload; show_current keeps the check on a row whose text is still
  // listed.
  drive::click(row(L"DOC"));
  owner_.current.extensions = {L"doc", L"exe", L"js"};
  editor_.show_current();
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"DOC*", L"EXE", L"JS"})) << "the chosen row stays chosen";
  // Delete works on the record as it is now (doc, exe, js), not on the list shown at load.
  drive::key(find("table"), kVkDelete);
  EXPECT_EQ(last_sent(), (std::vector<std::wstring>{L"EXE", L"JS"}));
  // The settings sent keep the flags that were set on the record, since the change starts from the
  // current record.
  EXPECT_TRUE(owner_.current.use_extensions);
  EXPECT_TRUE(owner_.current.ap_detect_only);
}

// A key the editor acts on goes no further: the window (which hands unused keys to the page) never sees it;
// a key it does not use goes on.
TEST_F(ExtensionEditor, TheKeysItUsesAreItsOwn) {
  // Attached to the window, it records key-downs that reach it and returns FALSE, so it never
  // consumes one.
  struct window_keys : htmlayout::event_handler {
    std::vector<UINT> seen;
    window_keys() : event_handler(HANDLE_KEY) {}
    BOOL handle_key(HELEMENT, KEY_PARAMS& p) override {
      // Counts a key-down only when the SINKING bit is clear, so each key that reaches the window
      // shows once.
      if (!(p.cmd & SINKING) && p.cmd == KEY_DOWN) seen.push_back(p.key_code);
      return FALSE;
    }
  } window;
  // Attached after the page loaded and detached at the end, so the local handler is never called
  // after the test ends.
  HTMLayoutWindowAttachEventHandler(doc_->hwnd(), &htmlayout::event_handler::element_proc, &window, HANDLE_KEY);
  constexpr UINT kVkF5 = 0x74;
  drive::click(row(L"COM"));
  drive::key(find("table"), kVkReturn);  // edits the row
  drive::key(input(), kVkEscape);        // cancels the edit
  drive::key(find("table"), kVkInsert);  // a new row
  drive::key(input(), kVkReturn);        // an empty one: cancelled
  drive::click(row(L"COM"));
  drive::key(find("table"), kVkDelete);
  // COM is deleted and the row after it, DLL, becomes checked.
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"DLL*", L"EXE"}));
  // F5 is no key the editor uses, so it is the only key the window sees.
  drive::key(find("table"), kVkF5);
  EXPECT_EQ(window.seen, (std::vector<UINT>{kVkF5}));
  HTMLayoutWindowDetachEventHandler(doc_->hwnd(), &htmlayout::event_handler::element_proc, &window);
}

TEST_F(ExtensionEditor, ClickingAnotherRowCancelsTheEdit) {
  drive::click(row(L"DLL"));
  drive::click(find("button.edit"));
  drive::type(input(), L"X");
  // Clicking BAT while DLL is in edit drops the typed X and checks BAT; nothing is sent.
  drive::click(row(L"BAT"));
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT*", L"COM", L"DLL", L"EXE"}));
  EXPECT_TRUE(owner_.sent.empty());
}

TEST_F(ExtensionEditor, DeleteRemovesTheCheckedRows) {
  drive::click(row(L"COM"));
  EXPECT_FALSE(disabled(".edit")) << "a chosen row can be edited";
  EXPECT_FALSE(disabled(".remove"));
  // Ctrl-click adds DLL to the checked rows without unchecking COM, so Delete removes both and
  // checks EXE, the row after them.
  drive::click(row(L"DLL"), CONTROL_KEY_PRESSED);
  drive::key(find("table"), kVkDelete);
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT", L"EXE*"}));
  EXPECT_EQ(last_sent(), (std::vector<std::wstring>{L"BAT", L"EXE"}));
  // The Remove button acts like Delete: EXE goes and BAT is left checked.
  drive::click(find("button.remove"));
  EXPECT_EQ(rows(), (std::vector<std::wstring>{L"BAT*"}));
  EXPECT_EQ(last_sent(), (std::vector<std::wstring>{L"BAT"}));
}

TEST_F(ExtensionEditor, APageWithoutTheTableIsLogged) {
  // The page has the behaviour but no table; attaching logs one line under
  // behavior_extensions::attached.
  ASSERT_TRUE(doc_->load("<div style='behavior: dnv-extensions'></div>"));
  EXPECT_EQ(logged("behavior_extensions::attached").size(), 1u);
}

class FileTypes : public ui_test::fixture {};

TEST_F(FileTypes, RegisteredTypeThenBuiltInTableThenGenericText) {
  // A fresh object rather than the shared instance, so it holds no descriptions found by earlier
  // tests.
  file_type_descriptions types;
  EXPECT_EQ(types.built_in_count(), 80u);
  {
    // .doc names a class whose default value is the description; .xls names a class that has no
    // key.
    replay::registry2::key(HKEY_CURRENT_USER, L"Software\\Classes\\.doc", true).set_string(L"", L"Word.Document.8");
    replay::registry2::key(HKEY_CURRENT_USER, L"Software\\Classes\\Word.Document.8", true)
        .set_string(L"", L"Registered Word Document");
    replay::registry2::key(HKEY_CURRENT_USER, L"Software\\Classes\\.xls", true).set_string(L"", L"NoSuchClass");
  }
  // A registered extension is described by its class's default value.
  EXPECT_EQ(types.describe(L"doc"), L"Registered Word Document");
  // The class named by .xls has no key, so the built-in table answers.
  EXPECT_EQ(types.describe(L"xls"), L"Microsoft Office Excel 97-2003 Worksheet");
  // An unregistered extension gets the built-in text exactly as stored, trailing blank included.
  EXPECT_EQ(types.describe(L"bas"), L"BASIC Source Code ");
  EXPECT_EQ(types.describe(L"swf"), L"Shockwave Flash Object");
  // Neither registered nor built in: a dot, the extension and ' file'.
  EXPECT_EQ(types.describe(L"qqq"), L".qqq file");
  // The generic text is not kept: a type registered later is seen.
  replay::registry2::key(HKEY_CURRENT_USER, L"Software\\Classes\\.qqq", true).set_string(L"", L"qqqfile");
  replay::registry2::key(HKEY_CURRENT_USER, L"Software\\Classes\\qqqfile", true).set_string(L"", L"Q Document");
  EXPECT_EQ(types.describe(L"qqq"), L"Q Document");
  // A found description is kept for the process.
  replay::registry2::key(HKEY_CURRENT_USER, L"Software\\Classes\\Word.Document.8", true).set_string(L"", L"Other");
  EXPECT_EQ(types.describe(L"doc"), L"Registered Word Document");
}

}  // namespace
