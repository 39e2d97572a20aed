// Language files: headers, texts, the current language and the folder listing.
#include "core/localization/language.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/localization/localization.h"
#include "foundation/log/global_log.h"
#include "foundation/log/listener.h"
#include "foundation/unicode/unicode.h"

namespace {

namespace fs = std::filesystem;

// Collects the text of every log line of level 3 into the fixture's list; the tests expect the
// reports of global_log::error_w, such as skipped language files, among them.
class recorder : public replay::log::listener {
 public:
  explicit recorder(std::vector<std::string>* lines) : lines_(lines) {}
  void write(int level, const std::string&, const std::string& text) override {
    if (level == 3) lines_->push_back(text);
  }

 private:
  std::vector<std::string>* lines_;
};

class languages : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    // Registered before anything is loaded, so every report made during a test reaches errors_;
    // TearDown destroys the global log after each test.
    global_log::add_listener(new recorder(&errors_));
    // The Windows path is what the code under test is given; the host path is where the same
    // folder lies on the test machine's disk.
    install(L"C:\\Program Files\\Corvanel\\Languages\\", drive_c() / "Program Files" / "Corvanel" / "Languages");
  }
  void TearDown() override {
    global_log::destroy();
    machine_test::TearDown();
  }

  // Copies the test's language files into a folder of the machine.
  void install(const std::wstring& windows_folder, const fs::path& host_folder) {
    fs::create_directories(host_folder);
    // Every data file except .gitattributes is copied, so the folder holds valid language files,
    // broken ones and a .txt file alike.
    for (const auto& entry : fs::directory_iterator(LANGUAGE_DATA_DIR))
      if (entry.path().filename() != ".gitattributes")
        fs::copy_file(entry.path(), host_folder / entry.path().filename());
    // A later install replaces the folder the tests use, as the test with a folder outside the
    // ANSI code page does.
    folder_ = windows_folder;
    host_folder_ = host_folder;
  }

  // True when any recorded error line contains part, such as a file name.
  bool logged(const std::string& part) const {
    return std::any_of(errors_.begin(), errors_.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }

  std::wstring folder_;
  fs::path host_folder_;
  std::vector<std::string> errors_;
};

// Returns the BadLanguage message that f throws, or a marker text when it throws nothing, so a
// test can compare messages directly.
template <class F>
std::wstring bad_language_text(F&& f) {
  try {
    f();
  } catch (const Product::BadLanguage& e) {
    return e.message_w();
  }
  return L"(nothing thrown)";
}

}  // namespace

// The code is the part of the file name after its first underscore, up to its first dot, so
// Language_FR.xml.bak gives FR and Language_PT_BR.xml gives PT_BR. Without an underscore the whole
// name before the dot is taken, and Language_.xml gives an empty code.
TEST(language_code, comes_from_the_file_name) {
  const struct {
    const wchar_t* path;
    const wchar_t* code;
  } cases[] = {
      {L"Language_EN.xml", L"EN"},
      {L"C:\\Program Files\\Corvanel\\Languages\\Language_PT_BR.xml", L"PT_BR"},
      {L"C:\\odd_folder\\Language_DE.xml", L"DE"},  // only the file name counts
      {L"C:/odd_folder/Language_FR.xml.bak", L"FR"},
      {L"C:\\Languages\\Plain.xml", L"Plain"},  // no "_": the whole name up to the dot
      {L"C:\\Languages\\Language_.xml", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(Product::Language::code_from_path(c.path), c.code) << c.path;
}

TEST(entities, are_decoded_in_one_pass) {
  EXPECT_EQ(Product::decode_entities(L"Hi &amp; welcome"), L"Hi & welcome");
  EXPECT_EQ(Product::decode_entities(L"&lt;a&gt; &quot;b&quot;"), L"<a> \"b\"");
  // A decoded "&" never starts another entity.
  EXPECT_EQ(Product::decode_entities(L"&amp;quot; &amp;lt;"), L"&quot; &lt;");
  // Only &amp;, &lt;, &gt; and &quot; are shown decoded; a bare &, the unfinished &am and &apos;
  // stay as written.
  EXPECT_EQ(Product::decode_entities(L"& &am &apos;"), L"& &am &apos;");
}

// Keys match whatever their case: hello, HELLO and Hello all find the same entry. A key missing
// from the current language gives an empty text, not the English one.
TEST_F(languages, selects_the_requested_language_or_english) {
  Product::Localization localization;
  localization.load(folder_, L"DE");
  EXPECT_EQ(localization.current_code(), L"DE");
  EXPECT_EQ(localization.text(L"hello"), L"Hallo & willkommen");
  EXPECT_EQ(localization.text(L"Only_English"), L"") << "a key missing in the current language gives nothing";

  // FR has only a .txt file, which is never listed, so English becomes current and false is
  // answered.
  EXPECT_FALSE(localization.set_language(L"FR"));
  EXPECT_EQ(localization.current_code(), L"EN");
  EXPECT_EQ(localization.text(L"HELLO"), L"Hi & welcome");
  EXPECT_TRUE(localization.set_language(L"DE"));

  // A new load with a code that has no language falls back to English as well.
  localization.load(folder_, L"FR");
  EXPECT_EQ(localization.current_code(), L"EN");
}

// Headers come in the map's order of codes, DE before EN. Language_.xml and Language_XX.xml are
// listed but cannot be built, so they are logged and left out; Language_FR.txt is never listed and
// so never logged.
TEST_F(languages, lists_only_valid_language_files_and_logs_the_others) {
  Product::Localization localization;
  localization.load(folder_, L"EN");
  const auto headers = localization.languages();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].code, L"DE");
  EXPECT_EQ(headers[0].name, L"Deutsch");
  EXPECT_EQ(headers[0].english_name, L"German");
  EXPECT_EQ(headers[1].code, L"EN");
  EXPECT_EQ(headers[1].name, L"English");
  EXPECT_TRUE(logged("Language_.xml")) << "the file with an empty code is reported";
  EXPECT_TRUE(logged("Language_XX.xml")) << "the file without File_Languagename_EN is reported";
  EXPECT_FALSE(logged("Language_FR.txt"));
}

// Within one file a later definition of a key wins (Twice gives second), a key that never ends
// yields nothing and is logged with its line number, and reading goes on after a broken entry.
TEST_F(languages, reads_texts_by_the_line_format) {
  Product::Language english(folder_ + L"Language_EN.xml");
  const struct {
    const wchar_t* key;
    const wchar_t* text;
  } cases[] = {
      {L"hello", L"Hi & welcome"},
      {L"MARKUP", L"<b>bold</b> \"quoted\""},
      {L"literal_entity", L"write &quot; for a quote"},
      {L"Three_Lines", L"first line\nsecond line\nthird line"},
      {L"After_Broken", L"still read"},
      {L"Broken", L""},
      {L"Twice", L"second"},
      {L"", L""},
      {L"Unfinished", L""},
      {L"File_Languagename_EN", L"English"},
      {L"No_Such_Key", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(english.lookup(c.key), c.text) << c.key;
  EXPECT_TRUE(logged("Language_EN.xml, line 12")) << "the line whose key never ends is reported";

  Product::Language german(folder_ + L"Language_DE.xml");
  EXPECT_EQ(german.lookup(L"three_lines"), L"erste Zeile\nzweite Zeile\ndritte Zeile") << "CR LF line ends";
  EXPECT_EQ(german.lookup(L"Umlaut"), L"Gr\u00fc\u00dfe");
}

// The file is rewritten behind the loaded language. Its texts stay as first read until
// set_language makes EN current again, which unloads it, so the next text reads the file anew.
TEST_F(languages, texts_are_read_again_after_the_language_is_selected_again) {
  Product::Localization localization;
  localization.load(folder_, L"EN");
  EXPECT_EQ(localization.text(L"Twice"), L"second");
  {
    std::ofstream changed(host_folder_ / "Language_EN.xml", std::ios::trunc);
    changed << "<string id=\"File_Languagename\">English</string>\n"
               "<string id=\"File_Languagename_EN\">English</string>\n"
               "<string id=\"Twice\">third</string>\n";
  }
  EXPECT_EQ(localization.text(L"Twice"), L"second") << "texts stay in memory while the language is current";
  localization.set_language(L"EN");
  EXPECT_EQ(localization.text(L"Twice"), L"third");
}

TEST_F(languages, failures_name_their_cause) {
  EXPECT_EQ(bad_language_text([] { Product::Language l(L""); }), L"Empty Language file name.");
  EXPECT_EQ(bad_language_text([&] { Product::Language l(folder_ + L"Language_.xml"); }),
            L"Bad language file name: " + folder_ + L"Language_.xml");
  // Language_ZZ.xml is not in the folder: a missing file gives the same message as one that cannot
  // be parsed.
  EXPECT_EQ(bad_language_text([&] { Product::Language l(folder_ + L"Language_ZZ.xml"); }),
            L"Unable to parse language file " + folder_ + L"Language_ZZ.xml");
  EXPECT_EQ(bad_language_text([&] { Product::Language l(folder_ + L"Language_XX.xml"); }),
            L"Unable to parse language file " + folder_ + L"Language_XX.xml");

  Product::Language english(folder_ + L"Language_EN.xml");
  // Texts are read on the first lookup, not by the constructor, so removing the file after
  // construction makes that lookup fail.
  fs::remove(host_folder_ / "Language_EN.xml");
  EXPECT_EQ(bad_language_text([&] { english.lookup(L"Hello"); }),
            L"Unable to parse language file " + folder_ + L"Language_EN.xml");

  // A fresh Localization has no current language until a load has succeeded.
  Product::Localization localization;
  EXPECT_EQ(bad_language_text([&] { localization.text(L"Hello"); }), L"No default language is set.");
  EXPECT_EQ(bad_language_text([&] { localization.current_code(); }), L"No default language is set.");
  EXPECT_EQ(bad_language_text([&] { localization.load(folder_, L""); }), L"No language file for the id = ");
  // EN's file was removed above, so only DE loads and the fall-back from FR finds no English; the
  // map still holds DE, as the next line shows.
  EXPECT_EQ(bad_language_text([&] { localization.load(folder_, L"FR"); }), L"No EN language file");
  EXPECT_TRUE(localization.set_language(L"DE")) << "the languages found are kept";
}

// install points folder_ at a second copy whose folder name lies outside the ANSI code page; load
// has to reach it through wide paths.
TEST_F(languages, a_folder_outside_the_ansi_code_page_still_loads) {
  install(L"C:\\Program Files\\\u042f\u0437\u044b\u043a\u0438\\",
          drive_c() / "Program Files" / "\u042f\u0437\u044b\u043a\u0438");
  Product::Localization localization;
  localization.load(folder_, L"DE");
  EXPECT_EQ(localization.current_code(), L"DE");
  EXPECT_EQ(localization.text(L"Hello"), L"Hallo & willkommen");
}

// A directory named like a language file is left out, and so is Language_FR.txt. The listing goes
// by name only, so files that later fail to load are still in it.
TEST_F(languages, the_listing_names_language_files_only) {
  fs::create_directories(host_folder_ / "Language_FOLDER.xml");
  auto names = list_language_files(replay::unicode::to_narrow(folder_, CP_ACP));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Language_.xml", "Language_DE.xml", "Language_EN.xml", "Language_XX.xml"}));
}
