// The tip of the day from the tip files of a machine folder: the user's language or English, the order of the
// tips, the tip kept across languages, and the links that are let through.
#include "ui/pages/tip_of_the_day.h"

#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/exception.h"
#include "foundation/xml.h"
#include "log_capture.h"

namespace {

// SetUp clears the process-wide missing-report flag after the base setup, so each test can see the
// first report again.
class tip_of_the_day : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    pages::tip::reset_missing_report();
  }
  // The tips string goes unescaped between <tips> and </tips>, and the Tips folder is created
  // first.
  void write_tips(const std::wstring& language, const std::string& tips) {
    const auto host = platform::paths::to_host(folder + L"Tips\\TipofDay_" + language + L".xml").host;
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tips>" << tips << "</tips>\n";
  }
  static std::string tip(const std::string& no, const std::string& text, const std::string& url = "") {
    return "<tip no=\"" + no + "\"><Text>" + text + "</Text><URL>" + url + "</URL></tip>";
  }
  const std::wstring folder = L"C:\\ProgramData\\Corvanel\\Test\\";
};

TEST_F(tip_of_the_day, the_users_language_else_english_and_the_update_is_asked_for_once) {
  write_tips(L"EN", tip("1", "English tip"));
  write_tips(L"FR", tip("1", "Astuce"));
  pages::tip t(folder);
  log_capture log;
  t.load(L"FR", nullptr);
  EXPECT_EQ(t.text(), L"Astuce");
  // DE has no file, so this load falls back to English and makes the one report; the IT and
  // path-like loads after it find the report made.
  t.load(L"DE", nullptr);
  EXPECT_EQ(t.text(), L"English tip");
  t.load(L"IT", nullptr);
  t.load(L"..\\..\\evil", nullptr);  // no language code: English, never a path
  EXPECT_EQ(t.text(), L"English tip");
  std::size_t asked = 0;
  for (const auto& line : log.lines())
    asked += line.find("no tip of the day for the user's language") != std::string::npos;
  EXPECT_EQ(asked, 1u);

  // Without the Tips folder neither French nor English opens; text was cleared before the throw.
  std::filesystem::remove_all(platform::paths::to_host(folder + L"Tips").host);
  EXPECT_THROW(t.load(L"FR", nullptr), replay::exception_w);
  EXPECT_TRUE(t.text().empty());
  // This file opens but holds no tips, so load throws "tip file is empty".
  write_tips(L"EN", "");
  EXPECT_THROW(t.load(L"EN", nullptr), replay::exception_w);
  write_tips(L"EN", "<tip no=\"1\"><Text>a</Text></tip>");
  EXPECT_THROW(t.load(L"EN", nullptr), xml::BadXml) << "a tip without its URL";
}

// Tips are ordered by number as text; the tip shown is kept when the language changes.
TEST_F(tip_of_the_day, the_tip_number_is_kept_across_languages) {
  // Whichever tip is drawn, the map below checks its English and French texts.
  write_tips(L"EN", tip("10", "ten") + tip("2", "two") + tip("3", "three"));
  write_tips(L"FR", tip("10", "dix") + tip("2", "deux") + tip("3", "trois"));
  pages::tip t(folder);
  t.load(L"EN", nullptr);
  const std::wstring number = t.number();
  const std::map<std::wstring, std::pair<std::wstring, std::wstring>> both = {
      {L"10", {L"ten", L"dix"}}, {L"2", {L"two", L"deux"}}, {L"3", {L"three", L"trois"}}};
  ASSERT_TRUE(both.count(number)) << number;
  EXPECT_EQ(t.text(), both.at(number).first);
  // The kept number is found in the French file, so no draw happens.
  t.load(L"FR", nullptr);
  EXPECT_EQ(t.number(), number);
  EXPECT_EQ(t.text(), both.at(number).second);
}

TEST_F(tip_of_the_day, only_web_links_are_kept_and_texts_stay_text) {
  const struct {
    const char* url;
    bool kept;
  } links[] = {{"https://www.corvanel.example/help", true},
               {"HTTP://www.corvanel.example/", true},
               {"", false},
               {"javascript:alert(1)", false},
               {"file:///C:/Windows/System32/calc.exe", false},
               {"C:\\Windows\\System32\\calc.exe", false},
               {"https:///nohost", false},
               {"http://a.example/ --new-window", false},
               {"mailto:a@b.example", false}};
  for (const auto& l : links) {
    // The XML parser decodes the entities, and text must hold the decoded characters unchanged.
    write_tips(L"EN", tip("1", "&lt;b&gt;bold&lt;/b&gt; &amp; more", l.url));
    pages::tip t(folder);
    t.load(L"EN", nullptr);
    // Each ASCII byte of the expected link is widened to one wide character.
    EXPECT_EQ(t.url(), l.kept ? std::wstring(l.url, l.url + std::strlen(l.url)) : L"") << l.url;
    EXPECT_EQ(t.text(), L"<b>bold</b> & more");
  }
}

}  // namespace
