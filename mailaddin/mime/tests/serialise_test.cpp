// Writing the tree back: unchanged messages come back byte for byte, changed parts are encoded anew, and nothing
// the caller did not touch is altered.
#include <gtest/gtest.h>

#include <filesystem>

#include "mailaddin/mime/codings.h"
#include "mailaddin/mime/entity.h"
#include "mime_test_util.h"

namespace m = replay::internet::message2;
using mime_test::describe;
using mime_test::join_crlf;
using mime_test::read_sample;

namespace {

// Parses with the given options, or the defaults when none are passed, and joins the written lines
// with CR LF, so the result can be compared directly with a CR LF sample.
std::string round_trip(const std::string& text, const m::parse_options& options = {}) {
  return join_crlf(m::entity::parse(text, options)->serialise());
}

// Puts a CR before each LF that does not already follow one, so "a\nb\r\n" becomes "a\r\nb\r\n"
// and text that is already CR LF stays unchanged; a LF at index 0 also gets its CR.
std::string crlf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Every sample message of the tests comes back byte for byte when nothing was changed (bare line feeds come back
// as CR LF, the form the writer's lines are joined in).
TEST(MimeRoundTrip, UnchangedSamplesComeBackByteForByte) {
  std::size_t samples = 0;
  // The directory's order is unspecified, so each expectation carries the file name to show which
  // sample failed.
  for (const auto& file : std::filesystem::directory_iterator(MIME_TEST_DATA)) {
    if (file.path().extension() != ".eml") continue;
    const std::string name = file.path().filename().string();
    const std::string text = read_sample(name);
    EXPECT_EQ(round_trip(text), crlf(text)) << name;
    // The text form must equal the joined lines for unchanged input as well as the line form.
    EXPECT_EQ(m::entity::parse(text)->serialise_text(), crlf(text)) << name;
    ++samples;
  }
  // With no matching files the loop would pass without checking anything; the count makes an empty
  // or wrong data directory fail.
  EXPECT_GE(samples, 16u);
}

// Outer delimiter lines inside an embedded message whose own multipart has no closing delimiter, end tags
// repeated after the closing one: read as it stands, written back as it came.
TEST(MimeRoundTrip, EndTagsOfAnOuterMultipartInsideAForwardedMessage) {
  const std::string text = read_sample("end_tags_in_forwarded.eml");
  auto mail = m::entity::parse(text);
  EXPECT_EQ(describe(*mail),
            "multipart/mixed(48)[text/plain(us-ascii,33) message/rfc822(0)[multipart/alternative(0)["
            "text/plain(iso-8859-1,21) text/html(iso-8859-1,30)]]]");
  // Compared with the sample itself rather than crlf(text), so this sample must already use CR LF
  // throughout.
  EXPECT_EQ(round_trip(text), text);
  // A changed text part elsewhere leaves the forwarded message's lines as they were.
  mail->children[0]->set_text(L"Warning.\r\n" + mail->children[0]->get_text());
  const std::string written = mail->serialise_text();
  // The tail runs from the outer delimiter that opens the message/rfc822 part to the end of the
  // file; the written text must end with exactly these bytes.
  const std::string forwarded = text.substr(text.find("--outer-7\r\nContent-Type: message/rfc822"));
  EXPECT_EQ(written.substr(written.size() - forwarded.size()), forwarded);
}

TEST(MimeRoundTrip, MissingClosingDelimiterStaysMissingUntilTheMultipartChanges) {
  const std::string text = read_sample("damaged_no_closing.eml");
  EXPECT_EQ(round_trip(text), text);
  auto mail = m::entity::parse(text);
  // Changing the boundary marks the multipart as changed, so it is written anew and gets a closing
  // delimiter: "--new--" is 7 characters, plus CR LF gives the 9 checked.
  mail->boundary = "new";
  const std::string written = mail->serialise_text();
  EXPECT_EQ(written.substr(written.size() - 9), "--new--\r\n");
}

TEST(MimeRoundTrip, WrittenTextReadsBackAsTheSameTree) {
  for (const char* name : {"alternative_qp.eml", "attachments_base64.eml", "nested.eml", "forwarded.eml",
                           "eml_attachment.eml", "damaged_no_closing.eml", "rfc2231.eml"}) {
    auto first = m::entity::parse(read_sample(name));
    // Only the tree shape from describe is compared, not the bytes, so this also covers parts that
    // were rewritten.
    auto second = m::entity::parse(join_crlf(first->serialise()));
    EXPECT_EQ(describe(*second), describe(*first)) << name;
  }
}

TEST(MimeWrite, ChangedTextPartIsEncodedAndTheRestIsUntouched) {
  const std::string text = read_sample("alternative_qp.eml");
  auto mail = m::entity::parse(text);
  m::entity& plain = *mail->children[0];
  // plain refers into the tree, so the get_text calls below return the changed text.
  plain.set_text(L"WARNUNG: Anhang entfernt.\r\n" + plain.get_text());
  const std::string written = join_crlf(mail->serialise());

  auto back = m::entity::parse(written);
  EXPECT_EQ(back->children[0]->get_text(), plain.get_text());
  // The html part's body must be byte-equal to the body read from the original.
  EXPECT_EQ(back->children[1]->body, mail->children[1]->body);
  // Only the changed part's lines differ: the html part, headers, preamble and epilogue are as they were.
  const std::string html_part = text.substr(text.find("Content-Type: text/html"));
  EXPECT_NE(written.find(html_part), std::string::npos);
  // The first 200 bytes of the message are expected to be unchanged after the edit.
  EXPECT_EQ(written.substr(0, 200), text.substr(0, 200));
  // The whole changed part is written as quoted-printable, the new line and the original lines
  // alike, with the non-ASCII letters written as =XX pairs of UTF-8 bytes.
  EXPECT_NE(written.find("WARNUNG: Anhang entfernt.\r\nGr=C3=BC=C3=9Fe aus M=C3=BCnchen,\r\n"), std::string::npos);
}

TEST(MimeWrite, ChangedHeaderIsWrittenFreshOthersKeepTheirLines) {
  auto mail = m::entity::parse("Subject: a\r\n  folded   subject\r\nX-Other:  keep   me\r\n\r\nbody\r\n");
  // The expected output shows that index 1 is the Subject entry; its folded continuation and extra
  // spaces go away, while X-Other keeps its doubled spaces.
  mail->headers[1].value = "changed";
  EXPECT_EQ(join_crlf(mail->serialise()), "Subject: changed\r\nX-Other:  keep   me\r\n\r\nbody\r\n");
}

TEST(MimeWrite, LongNewHeadersAreFoldedAndReadBackTheSame) {
  m::entity e;
  m::header_type::parametized_value_type disposition;
  disposition.charset = "utf-8";
  disposition.value = L"attachment";
  // Sixty non-ASCII characters in UTF-8 far exceed one 78-column line, so the filename parameter
  // has to be split across continuation lines.
  disposition.set_parameter("filename", std::wstring(60, L'\u00e9') + L".txt");
  e.set_header("Content-Disposition", disposition);
  const auto lines = e.serialise();
  std::size_t header_lines = 0;
  for (const auto& line : lines) {
    // The header block ends at the first empty line; each header line before it must fit in 78
    // characters.
    if (line.empty()) break;
    ++header_lines;
    EXPECT_LE(line.size(), 78u) << line;
  }
  EXPECT_GT(header_lines, 3u);
  auto back = m::entity::parse(join_crlf(lines));
  EXPECT_EQ(back->attachment_info(), std::make_pair(true, std::wstring(60, L'\u00e9') + L".txt"));
}

TEST(MimeWrite, ContentTypeIsRebuiltFromTheModelWhenChanged) {
  auto e = m::entity::parse("Content-Type: text/plain; charset=us-ascii; format=flowed\r\n\r\nx\r\n");
  e->charset = "utf-8";
  // Parameters the model did not change keep the form they came in.
  EXPECT_EQ(e->serialise()[0], "Content-Type: text/plain; charset=\"utf-8\"; format=flowed");
  e->content_type = "application/x-thing";
  e->boundary = "zz";
  // With a new type and boundary, the charset parameter is not written, format=flowed is kept, and
  // the boundary is appended last in quotes.
  EXPECT_EQ(e->serialise()[0], "Content-Type: application/x-thing; format=flowed; boundary=\"zz\"");
}

TEST(MimeWrite, RebuiltContentTypeKeepsRfc2231ParametersAsTheyCame) {
  auto mail = m::entity::parse(read_sample("rfc2231.eml"));
  mail->children[2]->charset = "koi8-r";
  mail->boundary = "new-boundary";
  auto back = m::entity::parse(join_crlf(mail->serialise()));
  EXPECT_EQ(describe(*back), "multipart/mixed(0)[text/plain(utf-8,22) application/pdf(9) text/plain(koi8-r,6)]");
  EXPECT_EQ(back->boundary, "new-boundary");
  // The split, percent-encoded name parameter comes back in the form it was read, next to the
  // rebuilt charset.
  EXPECT_EQ(back->children[2]->headers[0].value,
            "text/plain; charset=\"koi8-r\"; name*0*=UTF-8''%D0%BE%D1%82%D1%87%D0%B5%D1%82%20; "
            "name*1*=%D0%B7%D0%B0%20%D0%BC%D0%B0%D0%B9.txt");
  EXPECT_EQ(back->children[2]->attachment_info(), mail->children[2]->attachment_info());
}

TEST(MimeWrite, MultipartWritesEachDelimiterAndOneClosingDelimiter) {
  auto root = std::make_unique<m::entity>();
  root->content_type = "multipart/mixed";
  root->boundary = "sep";
  // The root's body is cleared so that only the children's delimiters and content are written.
  root->body.clear();
  root->children.push_back(std::make_unique<m::entity>());
  root->children.push_back(std::make_unique<m::entity>());
  root->children[0]->body = "one";
  root->children[1]->body = "two";
  const auto lines = root->serialise();
  // There is one opening delimiter per child and a single closing delimiter, which is the last
  // line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "--sep"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "--sep--"), 1);
  EXPECT_EQ(lines.back(), "--sep--");
  // Children written without headers read back with the defaults that the describe string shows.
  EXPECT_EQ(describe(*m::entity::parse(join_crlf(lines))),
            "multipart/mixed(0)[text/plain(iso-8859-1,5) text/plain(iso-8859-1,5)]");
}

TEST(MimeWrite, EmbeddedMessageFollowsItsEmptyLine) {
  auto e = m::entity::parse("Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nbody\r\n");
  e->children[0]->headers[1].value = "changed";
  const auto lines = e->serialise();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Content-Type: message/rfc822");
  // The embedded message's header lines start directly after the outer empty line, with no extra
  // blank line between them.
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Subject: changed");
}

TEST(MimeWrite, ChangedBodiesUseTheirTransferEncoding) {
  auto e = m::entity::parse(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
      "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nx\r\n--b\r\n\r\nplain\r\n--b--\r\n");
  // Base64 lines hold 57 bytes each, so 58 bytes give one full 76-character line for 57 x's and a
  // second line "eA==" for the last x.
  e->children[0]->body = std::string(58, 'x');
  // Quoted-printable lines are broken by a soft "=" after 75 characters, so 200 a's become 75 + 75
  // + 50, and the trailing CR LF stays a hard break.
  e->children[1]->body = std::string(200, 'a') + "\r\n";
  // A part with no transfer encoding header gets its new body written as is.
  e->children[2]->body = "one\r\ntwo\r\n";
  const std::string written = join_crlf(e->serialise());
  EXPECT_NE(written.find(m::base64_encode(std::string(57, 'x')) + "\r\neA==\r\n"), std::string::npos);
  EXPECT_NE(
      written.find(std::string(75, 'a') + "=\r\n" + std::string(75, 'a') + "=\r\n" + std::string(50, 'a') + "\r\n--b"),
      std::string::npos);
  EXPECT_NE(written.find("\r\n\r\none\r\ntwo\r\n--b--"), std::string::npos);
  auto back = m::entity::parse(written);
  // Each new body must decode back to the same bytes after it is read again.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back->children[i]->body, e->children[i]->body) << i;
}

TEST(MimeWrite, ChangedEmbeddedEmlIsWrittenAsAMessage) {
  auto mail = m::entity::parse(read_sample("eml_attachment.eml"));
  m::entity& inner = *mail->children[1]->children[0];
  inner.set_text(L"changed\r\n");
  const std::string written = join_crlf(mail->serialise());
  // Changing the inner message's text keeps the outer part's content type and name parameter as
  // they came.
  EXPECT_NE(written.find("Content-Type: message/rfc822; name=\"Saved.EML\""), std::string::npos);
  auto back = m::entity::parse(written);
  EXPECT_EQ(back->children[1]->children[0]->body, "changed\r\n");
}

TEST(MimeWrite, UuencodeConversionWritesAMultipart) {
  m::parse_options options;
  options.uuencoded = m::uuencoded_blocks::as_attachments;
  auto mail = m::entity::parse(read_sample("uuencoded.eml"), options);
  const std::string written = join_crlf(mail->serialise());
  // The converted uuencoded blocks are written as a multipart with this fixed, quoted boundary.
  EXPECT_NE(written.find("Content-Type: multipart/mixed; boundary=\"=_uue_conversion_boundary\""), std::string::npos);
  auto back = m::entity::parse(written);
  EXPECT_EQ(describe(*back), describe(*mail));
  // The decoded attachment keeps its bare LF line ending; it is not changed to CR LF.
  EXPECT_EQ(back->children[0]->body, "hello world\n");
}

TEST(MimeWrite, HeaderTheCharsetCannotHoldFailsTheWrite) {
  m::entity e;
  m::header_type::unstructured_value_type value;
  value.value = L"\u0416";
  // The error must come at set_header time, so a header that cannot be encoded never reaches the
  // writer.
  EXPECT_THROW(e.set_header("Subject", value), std::exception);
}

}  // namespace

// The text form is what callers send; it must be the lines joined with CR LF for every shape of tree, as read and
// after the text parts were changed (bodies encoded anew, headers of parts without their empty line).
TEST(MimeWrite, TextFormIsTheLinesJoined) {
  // The inline cases are a header line without a colon, text that starts with whitespace, and a
  // multipart with an epilogue after its closing delimiter.
  std::vector<std::string> texts = {"Subject: s\r\nno colon here\r\n", " indented text\r\n",
                                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nx\r\n--b--\r\nafter\r\n"};
  for (const char* name :
       {"plain.eml", "alternative_qp.eml", "attachments_base64.eml", "nested.eml", "forwarded.eml",
        "eml_attachment.eml", "uuencoded.eml", "damaged_repeated_boundary.eml", "damaged_base64.eml",
        "damaged_encoded_words.eml", "headers_only.eml", "rfc2231.eml", "lf_only.eml", "damaged_no_closing.eml"})
    texts.push_back(read_sample(name));
  for (const auto& text : texts) {
    for (const bool change : {false, true}) {
      SCOPED_TRACE(text.substr(0, 60) + (change ? " (changed)" : ""));
      m::parse_options options;
      // Changed runs also turn uuencoded blocks into attachments, so converted trees are checked
      // along with trees as read.
      options.uuencoded = change ? m::uuencoded_blocks::as_attachments : m::uuencoded_blocks::as_text;
      auto tree = m::entity::parse(text, options);
      if (change)
        for (m::entity* part : tree->find_parts("text/", true)) part->set_text(L"Warning: x\r\n" + part->get_text());
      // Both forms are built from the same tree after any change, so the text form cannot drift
      // from the lines.
      EXPECT_EQ(tree->serialise_text(), join_crlf(tree->serialise()));
    }
  }
}
