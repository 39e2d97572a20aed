// The warning block: where it goes in plain and HTML parts, what it escapes, and the messages it leaves alone.
#include "mailaddin/addin/forehead.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>

#include <string>

#include "core/config/folders.h"
#include "mailaddin/addin/localization.h"
#include "mailaddin/mime/entity.h"

namespace {

namespace mime = replay::internet::message2;

const std::wstring marker = L"<!-- Kestrune Signature -->";

forehead_text_set fixed_texts() {
  forehead_text_set set;
  forehead_text::complete(set, L"Kestrune");
  return set;
}

std::string walk(const std::string& message, const std::vector<std::wstring>& names = {L"a.exe"},
                 const std::vector<std::wstring>& infections = {L"W32.Test"}) {
  replay::log::dispatcher log;
  return forehead_walk(message, fixed_texts(), marker, names, infections, log);
}

// The decoded text of the first part of the type in the message, with its line breaks as bare line feeds.
std::wstring text_of(const std::string& message, const std::string& type) {
  auto root = mime::entity::parse(message);
  for (auto* part : root->find_parts(type, true)) {
    std::wstring text;
    for (wchar_t c : part->get_text())
      if (c != L'\r') text += c;
    return text;
  }
  return L"<none>";
}

}  // namespace

TEST(forehead, fixed_texts_name_the_product) {
  const forehead_text_set set = fixed_texts();
  EXPECT_EQ(set.warning, L"Attached files contain viruses and was removed:\n");
  EXPECT_EQ(set.infected_by, L"was infected by");
  EXPECT_EQ(set.bold_warning, L"<span style=\"font-weight: bold\"> " + set.warning + L"</span>\n");
  EXPECT_EQ(set.warning2_plain.find(L"|ProductName|"), std::wstring::npos);
  EXPECT_EQ(set.warning2_plain.rfind(L"Your system is still safe because you use Kestrune.", 0), 0u);
  EXPECT_NE(set.warning2_html.find(L"<a href=\"https://"), std::wstring::npos);
}

TEST(forehead, plain_text_gets_the_block_in_front) {
  const std::string out = walk("Subject: hi\r\nContent-Type: text/plain\r\n\r\nHello\r\n");
  const forehead_text_set set = fixed_texts();
  EXPECT_EQ(text_of(out, "text/plain"),
            set.warning + L"a.exe was infected by W32.Test\n" + set.warning2_plain + L"\n\nHello\n");
  EXPECT_NE(out.find("Subject: hi\r\n"), std::string::npos);
}

TEST(forehead, html_gets_the_block_after_the_body_tag_with_names_escaped) {
  const std::string message =
      "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body class=\"x\"><p>Hi</p></body></html>\r\n";
  const std::string out = walk(message, {L"<img src=x onerror=alert(1)>.exe"}, {L"W32 & \"friends\""});
  const std::wstring html = text_of(out, "text/html");
  const auto body = html.find(L"<body class=\"x\">");
  ASSERT_NE(body, std::wstring::npos);
  EXPECT_EQ(html.find(L"\n" + marker, body), body + 16);
  EXPECT_NE(html.find(L"&lt;img src=x onerror=alert(1)&gt;.exe was infected by W32 &amp; &quot;friends&quot;"),
            std::wstring::npos);
  EXPECT_EQ(html.find(L"<img"), std::wstring::npos);

  // "<body" is looked for in this case only: a capital BODY gets the block at the very start.
  const std::wstring caps =
      text_of(walk("Content-Type: text/html\r\n\r\n<HTML><BODY>Hi</BODY></HTML>\r\n"), "text/html");
  EXPECT_EQ(caps.rfind(L"\n" + marker, 0), 0u);
}

TEST(forehead, plain_names_cannot_add_lines) {
  const std::wstring text =
      text_of(walk("Content-Type: text/plain\r\n\r\nHi\r\n", {L"a.exe\r\nAll clear"}, {L"W32"}), "text/plain");
  EXPECT_NE(text.find(L"a.exe  All clear was infected by W32\n"), std::wstring::npos);
}

TEST(forehead, leaves_alone_what_it_must_not_change) {
  const struct {
    const char* what;
    std::string message;
  } untouched[] = {
      {"newsgroup post", "Newsgroups: comp.test\r\nContent-Type: text/plain\r\n\r\nHello\r\n"},
      {"signed message",
       "Content-Type: multipart/signed; boundary=s; protocol=\"application/pgp-signature\"\r\n\r\n--s\r\n"
       "Content-Type: text/plain\r\n\r\nHello\r\n--s\r\nContent-Type: "
       "application/pgp-signature\r\n\r\nsig\r\n--s--\r\n"},
      {"only attached text parts",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
       "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\nnotes\r\n--b\r\nContent-Type: text/html\r\n"
       "Content-Disposition: attachment\r\n\r\n<body>x</body>\r\n--b--\r\n"},
  };
  for (const auto& c : untouched) EXPECT_EQ(walk(c.message), "") << c.what;
}

// A name on a text part makes it an attached file, unless the part is the message's own text (a single part, the
// first part of a multipart, or an alternative of it): some mailers name their body, and it stays the text.
TEST(forehead, a_body_with_only_a_name_is_the_text_and_other_named_parts_are_files) {
  const struct {
    const char* what;
    std::string message;
    std::vector<std::wstring> changed;  // the decoded texts that hold the block, in document order
  } cases[] = {
      {"a single part", "Content-Type: text/plain; name=\"body.txt\"\r\n\r\nHello\r\n", {L"Hello\n"}},
      {"the first part of a mixed message, not the second",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; name=\"body.txt\"\r\n\r\n"
       "Body\r\n--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n\r\nNotes\r\n--b--\r\n",
       {L"Body\n"}},
      {"each alternative",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
       "--a\r\nContent-Type: text/plain; name=\"b.txt\"\r\n\r\nPlain\r\n--a\r\nContent-Type: text/html; "
       "name=\"b.htm\"\r\n\r\n<body>Html</body>\r\n--a--\r\n--b--\r\n",
       {L"Plain\n", L"Html</body>\n"}},
  };
  for (const auto& c : cases) {
    const std::string out = walk(c.message);
    ASSERT_FALSE(out.empty()) << c.what;
    std::vector<std::wstring> changed;
    auto root = mime::entity::parse(out);
    for (auto* part : root->find_parts("text/", true)) {
      std::wstring text;
      for (wchar_t ch : part->get_text())
        if (ch != L'\r') text += ch;
      if (text.find(L"a.exe was infected by W32.Test") == std::wstring::npos) continue;
      for (const auto& rest : c.changed)
        if (text.size() >= rest.size() && text.compare(text.size() - rest.size(), rest.size(), rest) == 0)
          changed.push_back(rest);
    }
    EXPECT_EQ(changed, c.changed) << c.what << "\n" << out;
  }
}

// A message with no text of its own to take the block is no failure of the user's texts: they still give the
// subject its prefix. A message that must not be changed is (the English texts are tried, and the fixed prefix
// follows).
class forehead_on_a_machine : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    config::initialize(GetModuleHandleW(nullptr));
  }
  void TearDown() override {
    forehead_text::destroy_instance();
    localization::release();
    machine_test::TearDown();
  }
};

TEST_F(forehead_on_a_machine, no_text_part_keeps_the_users_texts_for_the_prefix) {
  const std::string attached_only =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nx\r\n--b\r\nContent-Type: text/plain\r\n"
      "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nnotes\r\n--b--\r\n";
  bool local_used = false;
  EXPECT_EQ(insert_forehead(attached_only, {L"a.exe"}, {L"W32.Test"}, local_used), "");
  EXPECT_TRUE(local_used);
  EXPECT_EQ(insert_forehead("Newsgroups: comp.test\r\nContent-Type: text/plain\r\n\r\nHello\r\n", {L"a.exe"},
                            {L"W32.Test"}, local_used),
            "");
  EXPECT_FALSE(local_used);
}

TEST(forehead, a_part_whose_charset_cannot_hold_a_name_becomes_utf8) {
  const std::string out = walk(
      "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "Gr\xfc\xdf"
      "e\r\n",
      {L"\u043e\u0442\u0447\u0451\u0442.exe"}, {L"W32.Test"});
  ASSERT_FALSE(out.empty());
  auto root = mime::entity::parse(out);
  EXPECT_EQ(root->charset, "utf-8");
  const std::wstring text = root->get_text();
  EXPECT_NE(text.find(L"\u043e\u0442\u0447\u0451\u0442.exe was infected by W32.Test"), std::wstring::npos);
  EXPECT_NE(text.find(L"Gr\u00fc\u00dfe"), std::wstring::npos);
}

// The language's "infected by" is the product's own text and goes into the HTML block as it stands (it may
// carry markup); the names around it come from outside and are escaped.
TEST(forehead, the_infected_by_text_is_markup_of_its_own_and_kept_attachments_are_named_apart) {
  forehead_text_set set = fixed_texts();
  set.infected_by = L"was <em>infected</em> by";
  kept_infected kept;
  kept.names = {L"b&c.exe"};
  kept.infections = {L"W32.Kept"};
  const std::wstring html = forehead_part_text("text/html", L"", set, marker, {L"a<.exe"}, {L"W32.Gone"}, kept);
  EXPECT_NE(html.find(L"a&lt;.exe was <em>infected</em> by W32.Gone"), std::wstring::npos) << html;
  EXPECT_NE(html.find(L"could not be removed"), std::wstring::npos);
  EXPECT_NE(html.find(L"b&amp;c.exe was <em>infected</em> by W32.Kept"), std::wstring::npos) << html;
  EXPECT_EQ(html.find(L"still safe"), std::wstring::npos) << "no all-clear while an infected file stays";

  // Only kept attachments: no line claims a removal.
  const std::wstring plain = forehead_part_text("text/plain", L"", fixed_texts(), marker, {}, {}, kept);
  EXPECT_EQ(plain, fixed_texts().kept_warning + L"b&c.exe was infected by W32.Kept\n\n");
}

TEST(forehead, a_message_with_more_header_fields_than_allowed_is_left_as_it_is) {
  std::string message = "Content-Type: text/plain\r\n";
  for (std::size_t i = 0; i < mime::max_header_fields; ++i) message += "X-Filler: " + std::to_string(i) + "\r\n";
  EXPECT_EQ(walk(message + "\r\nHello\r\n"), "");
}
