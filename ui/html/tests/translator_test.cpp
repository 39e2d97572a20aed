// The translator: language texts with variables, arguments and line breaks, escaping of values, and keyed
// elements that follow variable and language changes.
#include "ui/html/translator.h"

#include <gmock/gmock.h>

#include "htmlayout_test.h"
#include "ui_test.h"

namespace {

using ::testing::ElementsAre;
namespace drive = platform::htmlayout::test;

// English holds every key the tests use: a lone bar, an unset variable, line feeds with a dash
// line and |BR|, escaped and open conversions, and odd ones such as %n, %x and a trailing %.
const char kEnglish[] = R"(<?xml version="1.0" encoding="utf-8"?>
<strings>
  <string id="File_Languagename">English</string>
  <string id="File_Languagename_EN">English</string>
  <string id="WELCOME">Welcome to |ProductName|</string>
  <string id="UNMATCHED">a | without partner</string>
  <string id="UNSET">keep |NoSuchVariable| as it is</string>
  <string id="LINES">first
- second
third|BR|fourth</string>
  <string id="PERCENT">100%% done, %s left</string>
  <string id="DOWNLOADING">Downloading %d%%</string>
  <string id="UPDATING">Updating %d files</string>
  <string id="TIP">Tip: |tip|</string>
  <string id="ODD">%n %s %x %d %</string>
  <string id="ONLY_EN">English only</string>
</strings>
)";

// German lacks most keys, so an element without a German text keeps its English one; its welcome
// text has non-ASCII characters, checked later as UTF-8 bytes.
const char kGerman[] = R"(<?xml version="1.0" encoding="utf-8"?>
<strings>
  <string id="File_Languagename">Deutsch</string>
  <string id="File_Languagename_EN">German</string>
  <string id="WELCOME">Willkommen bei |ProductName| – schön</string>
</strings>
)";

class Translator : public ui_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    // Each test gets both language files in C:\Languages, the folder load reads from.
    write_file("Languages\\Language_EN.xml", kEnglish);
    write_file("Languages\\Language_DE.xml", kGerman);
  }
  void load(const wchar_t* code = L"EN") { tr_.load(L"C:\\Languages\\", code); }

  translator tr_;
};

TEST_F(Translator, TextsWithVariablesBreaksAndArguments) {
  load();
  tr_.set_variable(L"ProductName", L"Dornavel");
  struct {
    const wchar_t* key;
    const wchar_t* text;
  } cases[] = {
      {L"welcome", L"Welcome to Dornavel"},
      {L"UNSET", L"keep |NoSuchVariable| as it is"},
      {L"LINES", L"first\n<br />&nbsp;- second\n<br />third<br />fourth"},
      {L"PERCENT", L"100% done, %s left"},
      {L"ODD", L"%n %s %x %d %"},
      {L"NOT_A_KEY", L""},
  };
  // A key found neither in the language nor among the variables gives an empty text, and "welcome"
  // in lower case still finds WELCOME.
  for (const auto& c : cases) EXPECT_EQ(tr_.translate(c.key), c.text) << ::testing::PrintToString(std::wstring(c.key));

  // A key the language lacks answers the variable of that name (escaped), through the same steps.
  tr_.set_variable(L"Fallback", L"line\n- <dash> |ProductName| 50%%");
  // The value is escaped first and then runs the language steps: the dash line gets its break and
  // &nbsp;, |ProductName| becomes Dornavel and "%%" becomes "%".
  EXPECT_EQ(tr_.translate(L"Fallback"), L"line\n<br />&nbsp;- &lt;dash&gt; Dornavel 50%");
  EXPECT_EQ(errors(), 0u);
}

TEST_F(Translator, AnUnmatchedBarIsLoggedOnceAndKept) {
  load();
  EXPECT_EQ(tr_.translate(L"UNMATCHED"), L"a | without partner");
  // The line carries level 3, and the text keeps its lone bar.
  EXPECT_THAT(lines(), ElementsAre("3 translator: no matching '|' in the following content:\\na | without partner"));
}

TEST_F(Translator, ArgumentsOfOneKeyAndOfAll) {
  load();
  tr_.set_key_variable(L"DOWNLOADING", L"%1", L"42");
  // %d takes the key's own %1, and the following %% becomes one %.
  EXPECT_EQ(tr_.translate(L"DOWNLOADING"), L"Downloading 42%");
  EXPECT_EQ(tr_.translate(L"UPDATING"), L"Updating %d files");
  tr_.set_variable(L"%1", L"7");
  // The key's own %1 still wins over the shared %1 set afterwards.
  EXPECT_EQ(tr_.translate(L"DOWNLOADING"), L"Downloading 42%");
  EXPECT_EQ(tr_.translate(L"UPDATING"), L"Updating 7 files");
  // Whatever a translation holds, a number fills only its own conversion.
  tr_.set_key_variable(L"ODD", L"%1", L"1");
  tr_.set_key_variable(L"ODD", L"%2", L"2");
  EXPECT_EQ(tr_.translate(L"ODD"), L"%n 1 %x 2 %");
}

TEST_F(Translator, ValuesAreTextNeverMarkup) {
  load();
  tr_.set_variable(L"tip", L"<img src=x onerror=alert(1)> & \"|ProductName|\" %s %%");
  tr_.set_variable(L"ProductName", L"Dornavel");
  tr_.set_variable(L"%1", L"ARG");
  // The value is escaped and inserted as is: its |ProductName|, %s and %% stay unexpanded although
  // ProductName and %1 have values.
  EXPECT_EQ(tr_.translate(L"TIP"), L"Tip: &lt;img src=x onerror=alert(1)&gt; &amp; &quot;|ProductName|&quot; %s %%");
  tr_.set_key_variable(L"PERCENT", L"%1", L"<b>file.exe</b>");
  // An argument value is escaped like a variable value.
  EXPECT_EQ(tr_.translate(L"PERCENT"), L"100% done, &lt;b&gt;file.exe&lt;/b&gt; left");
}

// No language was loaded, so translate throws.
TEST_F(Translator, WithoutALanguageItThrows) { EXPECT_THROW(tr_.translate(L"WELCOME"), Product::BadLanguage); }

TEST_F(Translator, KeyedElementsFollowVariablesAndTheLanguage) {
  // No French file exists, so English is loaded.
  load(L"FR");  // not there: English
  EXPECT_EQ(tr_.current_code(), L"EN");
  tr_.set_variable(L"ProductName", L"Dornavel");
  drive::document doc;
  ASSERT_TRUE(
      doc.load("<style>[key] { behavior: value; }</style>"
               "<p id=w key=WELCOME>x</p><p id=e key=ONLY_EN>x</p>"));
  EXPECT_STREQ(htmlaux::get_inner_text(doc.find("#w")), "Welcome to Dornavel");

  tr_.set_variable(L"ProductName", L"Kestrune");
  EXPECT_STREQ(htmlaux::get_inner_text(doc.find("#w")), "Welcome to Kestrune");

  // change_language reports the German file as found and retranslates the page.
  EXPECT_TRUE(tr_.change_language(L"DE"));
  EXPECT_STREQ(htmlaux::get_inner_text(doc.find("#w")), "Willkommen bei Kestrune \xE2\x80\x93 sch\xC3\xB6n");
  EXPECT_STREQ(htmlaux::get_inner_text(doc.find("#e")), "English only");  // the German file lacks it
  EXPECT_EQ(tr_.translate_utf8(L"WELCOME"), "Willkommen bei Kestrune \xE2\x80\x93 sch\xC3\xB6n");

  htmlaux::replace_key("#e", doc.root(), L"WELCOME", tr_);
  EXPECT_STREQ(htmlaux::get_inner_text(doc.find("#e")), "Willkommen bei Kestrune \xE2\x80\x93 sch\xC3\xB6n");
  // #e now counts under WELCOME together with #w, and ONLY_EN has no element left.
  EXPECT_EQ(tr_.element_count(L"WELCOME"), 2u);
  EXPECT_EQ(tr_.element_count(L"ONLY_EN"), 0u);
  htmlaux::replace_key("#missing", doc.root(), L"WELCOME", tr_);
  // A selector that finds nothing logs one line.
  EXPECT_EQ(logged("htmlaux::replace_key").size(), 1u);
}

}  // namespace
