// Reading messages into the entity tree: sample messages of the shapes mail clients send, damaged ones, and the
// depth limit.
#include <gtest/gtest.h>

#include "foundation/coding.h"
#include "mailaddin/mime/codings.h"
#include "mailaddin/mime/entity.h"
#include "mime_test_util.h"

namespace m = replay::internet::message2;
using mime_test::describe;
using mime_test::read_sample;

namespace {

// The sample is read from the test data directory. An empty read marks the missing file but still
// parses, so the tree check fails as well.
std::unique_ptr<m::entity> parse_sample(const std::string& name, const m::parse_options& options = {}) {
  const std::string text = read_sample(name);
  EXPECT_FALSE(text.empty()) << name;
  return m::entity::parse(text, options);
}

struct sample_tree {
  const char* file;
  const char* tree;
};

// The trees follow describe: the type, the charset for text parts, the decoded body size, then the
// children. Multipart sizes count only the preamble. Text without a charset reads as iso-8859-1, a
// message/rfc822 has an empty body and one child, and the damaged samples still give a tree.
TEST(MimeParseSamples, GiveTheExpectedEntityTree) {
  const sample_tree samples[] = {
      {"plain.eml", "text/plain(iso-8859-1,49)"},
      {"headers_only.eml", "text/plain(iso-8859-1,0)"},
      {"alternative_qp.eml", "multipart/alternative(46)[text/plain(utf-8,135) text/html(utf-8,162)]"},
      {"attachments_base64.eml", "multipart/mixed(0)[text/plain(us-ascii,34) application/pdf(768) image/png(208)]"},
      {"nested.eml",
       "multipart/mixed(0)[multipart/related(0)[multipart/alternative(0)[text/plain(iso-8859-1,24) "
       "text/html(iso-8859-1,64)] image/gif(42)] text/csv(iso-8859-1,14)]"},
      {"forwarded.eml",
       "multipart/mixed(0)[text/plain(iso-8859-1,24) message/rfc822(0)[multipart/alternative(0)"
       "[text/plain(iso-8859-1,25) text/html(iso-8859-1,32)]]]"},
      {"eml_attachment.eml",
       "multipart/mixed(0)[text/plain(iso-8859-1,23) message/rfc822(0)[text/plain(iso-8859-1,18)]]"},
      {"uuencoded.eml", "text/plain(iso-8859-1,77)"},
      {"lf_only.eml", "multipart/alternative(0)[text/plain(iso-8859-1,7) text/html(iso-8859-1,13)]"},
      {"damaged_no_closing.eml", "multipart/mixed(0)[text/plain(iso-8859-1,12) application/octet-stream(6)]"},
      {"damaged_repeated_boundary.eml", "multipart/mixed(0)[text/plain(iso-8859-1,0) text/plain(iso-8859-1,21)]"},
      {"damaged_base64.eml", "application/octet-stream(16)"},
      {"damaged_encoded_words.eml", "text/plain(utf-8,6)"},
      {"rfc2231.eml", "multipart/mixed(0)[text/plain(utf-8,22) application/pdf(9) text/plain(utf-8,6)]"},
  };
  for (const auto& sample : samples) EXPECT_EQ(describe(*parse_sample(sample.file)), sample.tree) << sample.file;
}

TEST(MimeParseSamples, DecodeBodiesAndHeaderTexts) {
  auto alt = parse_sample("alternative_qp.eml");
  // get_text turns the body into wide text through the part's charset. The QP soft breaks of the
  // long line are already joined.
  EXPECT_EQ(alt->children[0]->get_text(),
            L"Gr\u00fc\u00dfe aus M\u00fcnchen,\r\nhier ist die \u00dcbersicht der Woche. Diese Zeile ist "
            L"absichtlich sehr lang, damit sie umbrochen wird.\r\n\r\nJ\u00fcrgen\r\n");
  m::header_type::unstructured_value_type subject;
  ASSERT_TRUE(alt->get_header("subject", subject));
  EXPECT_EQ(subject.value, L"\u00dcbersicht der Woche");
  EXPECT_EQ(subject.charset, "utf-8");
  EXPECT_EQ(alt->boundary, "----=_Part_17_1234.5678");

  auto mixed = parse_sample("attachments_base64.eml");
  std::string pdf;
  // The PDF sample decodes to the values 0 to 255 three times, 768 bytes, which matches its size
  // in the tree.
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 256; ++b) pdf += static_cast<char>(b);
  EXPECT_EQ(mixed->children[1]->body, pdf);
  // attachment_info gives whether the part is an attachment and its decoded name. A body text part
  // gives false and an empty name.
  EXPECT_EQ(mixed->children[1]->attachment_info(), std::make_pair(true, std::wstring(L"report.pdf")));
  EXPECT_EQ(mixed->children[2]->attachment_info(), std::make_pair(true, std::wstring(L"gr\u00fcn.png")));
  EXPECT_EQ(mixed->children[0]->attachment_info(), std::make_pair(false, std::wstring()));
  // A multipart without the header reports an empty transfer encoding.
  EXPECT_EQ(mixed->transfer_encoding(), "");
  EXPECT_EQ(mixed->children[1]->transfer_encoding(), "base64");

  auto damaged = parse_sample("damaged_base64.eml");
  // The damaged base64 still yields its 16 bytes, the values 0 to 15.
  EXPECT_EQ(damaged->body, std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));

  auto words = parse_sample("damaged_encoded_words.eml");
  ASSERT_TRUE(words->get_header("Subject", subject));
  // Encoded words that cannot be decoded stay in the subject as written, while the rest of the
  // header is still read.
  EXPECT_EQ(subject.value, L"=?utf-8?Q?bad=ZZescape?= and =?broken");
  EXPECT_EQ(words->attachment_info().second, L"r\u00e9sum\u00e9.txt");
}

// Most current mail programs send non-ASCII attachment names in RFC 2231 form; the boundary may come so too.
TEST(MimeParseSamples, Rfc2231NamesAndBoundaryAreRead) {
  auto mail = parse_sample("rfc2231.eml");
  EXPECT_EQ(mail->boundary, "----=_Part_2231_continued");
  ASSERT_EQ(mail->children.size(), 3u);
  EXPECT_EQ(mail->children[1]->attachment_info(), std::make_pair(true, std::wstring(L"Pr\u00fcfbericht.pdf")));
  EXPECT_EQ(mail->children[2]->attachment_info(),
            std::make_pair(true, std::wstring(L"\u043e\u0442\u0447\u0435\u0442 \u0437\u0430 \u043c\u0430\u0439.txt")));
  // "b%3D1" decodes to "b=1", and the delimiters use that form. The single part's body is "x\r\n",
  // 3 bytes.
  auto extended =
      m::entity::parse("Content-Type: multipart/mixed; boundary*=us-ascii''b%3D1\r\n\r\n--b=1\r\n\r\nx\r\n--b=1--\r\n");
  EXPECT_EQ(describe(*extended), "multipart/mixed(0)[text/plain(iso-8859-1,3)]");
}

TEST(MimeParseSamples, FindPartsIsBreadthFirstAndCanSkipEmbeddedMessages) {
  auto nested = parse_sample("nested.eml");
  std::vector<std::string> types;
  // An empty prefix matches every part. The order is breadth-first: all of one level before the
  // next, so text/csv comes before the parts nested under multipart/related.
  for (auto* part : nested->find_parts("", true)) types.push_back(part->content_type);
  EXPECT_EQ(types, (std::vector<std::string>{"multipart/mixed", "multipart/related", "text/csv",
                                             "multipart/alternative", "image/gif", "text/plain", "text/html"}));
  auto forwarded = parse_sample("forwarded.eml");
  // With true, parts inside an embedded message are not searched. The forwarded mail has three
  // text parts in all, but only one outside its message/rfc822.
  EXPECT_EQ(forwarded->find_parts("text/", true).size(), 1u);
  EXPECT_EQ(forwarded->find_parts("text/", false).size(), 3u);
}

// The octet-stream .eml part is read as a message/rfc822. Its Content-Transfer-Encoding header
// goes, and its decoded content becomes the child rather than the body.
TEST(MimeParseSamples, AttachedEmlFileBecomesAnEmbeddedMessage) {
  auto mail = parse_sample("eml_attachment.eml");
  const m::entity& attached = *mail->children[1];
  EXPECT_EQ(attached.content_type, "message/rfc822");
  EXPECT_FALSE(attached.has_header("Content-Transfer-Encoding"));
  EXPECT_TRUE(attached.body.empty());
  EXPECT_EQ(attached.children[0]->body, "Inner body line.\r\n");
}

TEST(MimeParseSamples, UuencodedBlocksStayTextUnlessAskedFor) {
  // By default the uuencoded block stays in the plain text body.
  auto as_text = parse_sample("uuencoded.eml");
  EXPECT_NE(as_text->body.find("begin 644 hello.txt"), std::string::npos);

  m::parse_options options;
  options.uuencoded = m::uuencoded_blocks::as_attachments;
  // With as_attachments, the block becomes the first part: base64, named hello.txt, and decoded to
  // the 12 bytes "hello world\n". The remaining text is the second part, and the new parent gets
  // the fixed boundary.
  auto converted = parse_sample("uuencoded.eml", options);
  EXPECT_EQ(describe(*converted), "multipart/mixed(0)[text/plain(iso-8859-1,12) text/plain(iso-8859-1,29)]");
  EXPECT_EQ(converted->boundary, "=_uue_conversion_boundary");
  const m::entity& file = *converted->children[0];
  EXPECT_EQ(file.body, "hello world\n");
  EXPECT_EQ(file.attachment_info(), std::make_pair(true, std::wstring(L"hello.txt")));
  EXPECT_EQ(file.transfer_encoding(), "base64");
  // The two added headers sit at the front of the file part, transfer encoding first.
  EXPECT_EQ(file.headers[0].name, "Content-Transfer-Encoding");
  EXPECT_EQ(file.headers[1].name, "Content-Disposition");
  EXPECT_EQ(converted->children[1]->body, "Here is the file.\r\n\r\n\r\nBye.\r\n");
}

TEST(MimeParseSamples, BadUuencodedBlockIsKeptAsText) {
  m::parse_options options;
  options.uuencoded = m::uuencoded_blocks::as_attachments;
  for (const char* text : {"\r\nbegin 644 a.txt\r\nnot uuencoded\r\nend\r\n", "\r\nbegin 644 a.txt\r\n86``\r\n",
                           "\r\nbegin644\r\n86``\r\nend\r\n", "\r\nbegin 644 a.txt\r\n\r\nend\r\n"}) {
    auto e = m::entity::parse(text, options);
    // Each text starts with "\r\n", which ends an empty header block, so the body is the text
    // minus those 2 characters.
    EXPECT_EQ(describe(*e), "text/plain(iso-8859-1," + std::to_string(std::string(text).size() - 2) + ")") << text;
  }
}

// Cases the model must read exactly as described.
TEST(MimeParseHeaders, FoldingNamesAndImpliedContentType) {
  // Folded lines join with one space each: " two" and "\t three" give "one two three". Blanks
  // around the name and the value are trimmed. An implied Content-Type is put first, so three
  // fields give four headers.
  auto e = m::entity::parse("Subject: one\r\n two\r\n\t three\r\nX-Empty:\r\nX-Spaced :  v\r\n\r\nbody\r\n");
  ASSERT_EQ(e->headers.size(), 4u);
  EXPECT_EQ(e->headers[0].name, "Content-Type");
  EXPECT_TRUE(e->headers[0].implied);
  EXPECT_EQ(e->headers[1].name, "Subject");
  EXPECT_EQ(e->headers[1].value, "one two three");
  EXPECT_EQ(e->headers[2].name, "X-Empty");
  EXPECT_EQ(e->headers[2].value, "");
  EXPECT_EQ(e->headers[3].name, "X-Spaced");
  EXPECT_EQ(e->headers[3].value, "v");
  EXPECT_EQ(e->content_type, "text/plain");
  EXPECT_EQ(e->charset, "iso-8859-1");
}

struct header_block_case {
  const char* source;
  const char* text;
  const char* header_names;  // comma-separated
  const char* body;
};

// A comma goes in front of each name except the first.
std::string header_names(const m::entity& e) {
  std::string names;
  for (const auto& h : e.headers) names += (names.empty() ? "" : ",") + h.name;
  return names;
}

// The header block ends at the first line that is not a header field; that line is body text, and an entity read
// so is written back as it came.
TEST(MimeParseHeaders, ALineThatIsNoHeaderFieldEndsTheHeaders) {
  // A line with no colon, blanks in its name, or no name ends the headers and starts the body. A
  // top "From " envelope line is kept for writing but is not listed. A "From " line below a header
  // is body text. The octet-stream named a.eml becomes a message, so that case's body is empty.
  const header_block_case cases[] = {
      {"RFC 5322 s2.2, no colon", "Subject: s\r\nThis line has no colon\r\nsecond\r\n", "Content-Type,Subject",
       "This line has no colon\r\nsecond\r\n"},
      {"RFC 5322 s2.2, blanks in the name", "Subject: s\r\nMeet at 10:30 then\r\n", "Content-Type,Subject",
       "Meet at 10:30 then\r\n"},
      {"RFC 5322 s2.2, no name", "Subject: s\r\n: x\r\n", "Content-Type,Subject", ": x\r\n"},
      {"RFC 5322 s3.5, no header at all", "just text\r\nmore: text\r\n", "Content-Type", "just text\r\nmore: text\r\n"},
      {"RFC 5322 s3.5, a first line with a blank", " indented\r\n", "Content-Type", " indented\r\n"},
      {"RFC 5322 s4.5, blanks before the colon", "Subject : s\r\nX:y\r\n\r\nb\r\n", "Content-Type,Subject,X", "b\r\n"},
      {"mbox envelope line",
       "From sender@example.com Sat Jan  3 01:05:34 1996\r\nFrom: Real <r@example.com>\r\n\r\nb\r\n",
       "Content-Type,From", "b\r\n"},
      {"RFC 5322 s4.5, obsolete From is no envelope", "From : Real <r@example.com>\r\n\r\nb\r\n", "Content-Type,From",
       "b\r\n"},
      {"mbox envelope line above an attached message",
       "From sender@example.com Sat Jan  3 01:05:34 1996\r\nContent-Type: application/octet-stream; name=a.eml\r\n\r\n"
       "Subject: s\r\n\r\nb\r\n",
       "Content-Type", ""},
      {"envelope only at the top", "Subject: s\r\nFrom sender@example.com Sat Jan  3 01:05:34 1996\r\n",
       "Content-Type,Subject", "From sender@example.com Sat Jan  3 01:05:34 1996\r\n"},
  };
  for (const auto& c : cases) {
    auto e = m::entity::parse(c.text);
    EXPECT_EQ(header_names(*e), c.header_names) << c.source;
    EXPECT_EQ(e->body, c.body) << c.source;
    // serialise gives lines without ends, and join_crlf adds CR LF to each. The text must come
    // back exactly, including the absent empty line.
    EXPECT_EQ(mime_test::join_crlf(e->serialise()), c.text) << c.source;
  }

  // cases[6] is the envelope case. The From header read is the real one below the envelope line,
  // not the envelope itself.
  auto mbox = m::entity::parse(cases[6].text);
  m::header_type::unstructured_value_type from;
  ASSERT_TRUE(mbox->get_header("From", from));
  EXPECT_EQ(from.value, L"Real <r@example.com>");

  // A multipart whose headers end at its first delimiter.
  auto parts = m::entity::parse("Content-Type: multipart/mixed; boundary=b\r\n--b\r\nX: 1\r\npart\r\n--b--\r\n");
  EXPECT_EQ(describe(*parts), "multipart/mixed(0)[text/plain(iso-8859-1,6)]");
}

TEST(MimeParseHeaders, EntityReadWithoutTheEmptyLineGetsItOnceItsBodyCouldBeReadAsHeaders) {
  auto changed_body = m::entity::parse("Subject: s\r\nno colon here\r\n");
  // "Warning: infected" would read as a header, so changing the body makes the writer put the
  // empty line in.
  changed_body->set_text(L"Warning: infected\r\nno colon here\r\n");
  EXPECT_EQ(mime_test::join_crlf(changed_body->serialise()),
            "Subject: s\r\n\r\nWarning: infected\r\nno colon here\r\n");

  auto changed_header = m::entity::parse("Subject: s\r\nno colon here\r\n");
  // Only a header changes here and the body stays as read, so the text is still written without
  // the empty line.
  changed_header->headers[1].value = "t";
  EXPECT_EQ(mime_test::join_crlf(changed_header->serialise()), "Subject: t\r\nno colon here\r\n");

  // A first line with a leading blank would continue a header written above it.
  auto indented = m::entity::parse(" indented text\r\n");
  indented->content_type = "text/html";
  const std::string written = mime_test::join_crlf(indented->serialise());
  // Changing content_type writes a full Content-Type with its charset, and the empty line keeps
  // the indented line from becoming a continuation of it.
  EXPECT_EQ(written, "Content-Type: text/html; charset=\"iso-8859-1\"\r\n\r\n indented text\r\n");
  EXPECT_EQ(m::entity::parse(written)->body, " indented text\r\n");
}

struct type_case {
  const char* source;
  const char* header;
  const char* content_type;
  const char* charset;
};

TEST(MimeParseHeaders, ContentTypeWithoutTypeAndSubtypeIsTextPlain) {
  // A Content-Type missing its type, its subtype or its slash reads as text/plain, but its charset
  // parameter is still used. A valid type is lowercased. In every case the header is written back
  // as it came.
  const type_case cases[] = {
      {"RFC 2045 s5.2, no slash", "Content-Type: text", "text/plain", "iso-8859-1"},
      {"RFC 2045 s5.2, empty", "Content-Type:", "text/plain", "iso-8859-1"},
      {"RFC 2045 s5.2, no type", "Content-Type: /html", "text/plain", "iso-8859-1"},
      {"RFC 2045 s5.2, no subtype", "Content-Type: text/", "text/plain", "iso-8859-1"},
      {"RFC 2045 s5.2, parameters still read", "Content-Type: plain; charset=UTF-8", "text/plain", "utf-8"},
      {"RFC 2045 s5.1, a valid type", "Content-Type: Text/HTML", "text/html", "iso-8859-1"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.header) + "\r\n\r\nbody\r\n";
    auto e = m::entity::parse(text);
    EXPECT_EQ(e->content_type, c.content_type) << c.source;
    EXPECT_EQ(e->charset, c.charset) << c.source;
    EXPECT_EQ(mime_test::join_crlf(e->serialise()), text) << c.source;
  }
}

TEST(MimeParseBody, DigestPartsWithoutContentTypeAreMessages) {
  // RFC 2046 s5.1.5: in a digest the default type is message/rfc822; inside those messages it is text/plain again.
  const std::string text =
      "Content-Type: multipart/digest; boundary=d\r\n\r\n"
      "--d\r\n\r\nFrom: a@example.com\r\nSubject: one\r\n\r\nfirst\r\n"
      "--d\r\nContent-Type: text/plain\r\n\r\nnot a message\r\n"
      "--d\r\n\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n\r\nplain\r\n--a--\r\n"
      "--d--\r\n";
  // The first and third digest parts have no Content-Type and become messages. The third message's
  // multipart gives its own part text/plain. Only the explicit text/plain lies outside the
  // messages, which gives the count of 1.
  auto digest = m::entity::parse(text);
  EXPECT_EQ(describe(*digest),
            "multipart/digest(0)[message/rfc822(0)[text/plain(iso-8859-1,7)] text/plain(iso-8859-1,15) "
            "message/rfc822(0)[multipart/alternative(0)[text/plain(iso-8859-1,7)]]]");
  EXPECT_EQ(digest->find_parts("text/", true).size(), 1u);
  EXPECT_EQ(mime_test::join_crlf(digest->serialise()), text);
  // A digest's part that is itself a multipart gives its own parts the ordinary default.
  auto mixed = m::entity::parse("Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\nhello\r\n--x--\r\n");
  EXPECT_EQ(describe(*mixed), "multipart/mixed(0)[text/plain(iso-8859-1,7)]");
}

TEST(MimeParseHeaders, ContentTypeIsReadCaseInsensitively) {
  // The header name and the type match without regard to case, the charset is lowercased, and its
  // quotes are removed.
  auto e = m::entity::parse("content-type: Text/HTML; Charset=\"UTF-8\"\r\n\r\n<p>x</p>\r\n");
  EXPECT_EQ(e->content_type, "text/html");
  EXPECT_EQ(e->charset, "utf-8");
  EXPECT_EQ(e->get_text(), L"<p>x</p>\r\n");
}

TEST(MimeParseBody, PreambleIsTheBodyAndTheEpilogueIsNotAPart) {
  auto e = m::entity::parse(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n"
      "epilogue\r\n--b\r\n\r\nthree\r\n");
  // The preamble "preamble\r\n" (10 bytes) is the body. After the closing delimiter, a later "--b"
  // starts no third part.
  EXPECT_EQ(describe(*e), "multipart/mixed(10)[text/plain(iso-8859-1,5) text/plain(iso-8859-1,5)]");
  EXPECT_EQ(e->body, "preamble\r\n");
}

TEST(MimeParseBody, MessageWithoutBoundaryHasExactlyOneChild) {
  auto e = m::entity::parse("Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n");
  ASSERT_EQ(e->children.size(), 1u);
  // headers[1] is Subject because headers[0] is the implied Content-Type.
  EXPECT_EQ(e->children[0]->headers[1].value, "inner");
  EXPECT_EQ(e->children[0]->body, "inner body\r\n");
}

TEST(MimeParseBody, QuotedPrintableSoftBreaksJoinLines) {
  // "ab=" joins "cd" to it, "=3D" gives "=", the hard break becomes CR LF, and the final soft
  // break after "x" leaves nothing behind.
  auto e = m::entity::parse("Content-Transfer-Encoding: Quoted-Printable\r\n\r\nab=\r\ncd=3D\r\nx=\r\n");
  EXPECT_EQ(e->body, "abcd=\r\nx");
}

TEST(MimeParseBody, BadQuotedPrintableEscapeFailsTheParse) {
  // Unlike damaged encoded words in headers, a bad escape in a QP body makes the whole parse
  // throw.
  EXPECT_THROW(m::entity::parse("Content-Transfer-Encoding: quoted-printable\r\n\r\nab=XYcd\r\n"),
               replay::coding::translate::invalid_codeword);
}

TEST(MimeParseBody, LineBreaksOfEveryKindCount) {
  // "\r\r" ends the Subject line and gives the empty line. In the body, a lone CR, LF CR and LF LF
  // are each read as breaks and written as CR LF.
  auto e = m::entity::parse("Subject: s\r\rCR only\rnext\n\rLF CR\n\nafter empty\r\n");
  EXPECT_EQ(e->body, "CR only\r\nnext\r\nLF CR\r\n\r\nafter empty\r\n");
}

// A message nested `levels` deep as multiparts, the innermost holding `innermost`.
std::string nested_multiparts(int levels, const std::string& innermost = "Content-Type: text/plain\r\n\r\ninnermost\r\n") {
  std::string text;
  // Each level opens a multipart with boundary b<i> and its first delimiter. After the innermost
  // text, the closing delimiters run from the innermost level out.
  for (int i = 0; i < levels; ++i)
    text += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) +
            "\r\n";
  text += innermost;
  for (int i = levels - 1; i >= 0; --i) text += "--b" + std::to_string(i) + "--\r\n";
  return text;
}

TEST(MimeParseDepth, SixtyFourNestedMultipartsParseAndSixtyFiveFail) {
  auto ok = m::entity::parse(nested_multiparts(64));
  const m::entity* e = ok.get();
  int depth = 0;
  while (!e->children.empty()) e = e->children[0].get(), ++depth;
  EXPECT_EQ(depth, 64);
  EXPECT_EQ(e->body, "innermost\r\n");
  try {
    m::entity::parse(nested_multiparts(65));
    FAIL() << "no exception";
  } catch (const m::depth_limit& error) {
    EXPECT_STREQ(error.what(), "message2[MIME tree depth exceeded]");
  }
}

TEST(MimeParseDepth, EmlAttachmentsAndEmbeddedMessagesCountTowardsTheLimit) {
  const std::string eml =
      "Content-Type: application/octet-stream; name=\"x.eml\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      m::base64_encode("Subject: core\r\n\r\ncore\r\n") + "\r\n";
  // With 63 multipart levels, the .eml attachment becomes the message at depth 63 and its content
  // is the child at 64. One more level puts that child at 65, which is refused. The message/rfc822
  // case counts the same way.
  EXPECT_NO_THROW(m::entity::parse(nested_multiparts(63, eml)));
  EXPECT_THROW(m::entity::parse(nested_multiparts(64, eml)), m::depth_limit);
  const std::string embedded = "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nx\r\n";
  EXPECT_NO_THROW(m::entity::parse(nested_multiparts(63, embedded)));
  EXPECT_THROW(m::entity::parse(nested_multiparts(64, embedded)), m::depth_limit);
}

// `count` header fields "X-Hn: n", the last of them folded over a second line.
std::string header_fields(std::size_t count) {
  std::string text;
  // Each field is "X-Hn: n". The continuation line " folded" belongs to the last field, so it adds
  // no field.
  for (std::size_t i = 0; i < count; ++i) text += "X-H" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  return text + " folded\r\n";
}

TEST(MimeParseHeaders, AThousandHeaderFieldsAreReadAndOneMoreRefusesTheMessage) {
  // Continuation lines are part of their field, and the limit holds for each entity, nested ones too.
  EXPECT_EQ(m::entity::parse(header_fields(m::max_header_fields) + "\r\nbody\r\n")->headers.size(),
            m::max_header_fields + 1);  // with the implied Content-Type
  const std::string inner = header_fields(m::max_header_fields - 1) + "\r\nbody\r\n";
  // The nested part's own Content-Type and max - 1 fields together reach the limit exactly. Adding
  // X-Last below goes one over.
  EXPECT_NO_THROW(m::entity::parse(nested_multiparts(3, "Content-Type: text/plain\r\n" + inner)));
  try {
    m::entity::parse(header_fields(m::max_header_fields + 1) + "\r\nbody\r\n");
    FAIL() << "no exception";
  } catch (const m::header_limit& error) {
    EXPECT_STREQ(error.what(), "message2[too many header fields]");
  }
  EXPECT_THROW(m::entity::parse(nested_multiparts(3, "Content-Type: text/plain\r\nX-Last: 1\r\n" + inner)),
               m::header_limit);
  // The .eml attachment is decoded and parsed, so the limit holds inside it too.
  const std::string eml = header_fields(m::max_header_fields + 1) + "\r\nbody\r\n";
  EXPECT_THROW(m::entity::parse("Content-Type: application/octet-stream; name=\"x.eml\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" +
                                m::base64_encode(eml) + "\r\n"),
               m::header_limit);
}

TEST(MimeEntity, NewEntityHasTheDefaultHeaders) {
  // A new entity has two headers: quoted-printable and text/plain in iso-8859-1.
  m::entity e;
  ASSERT_EQ(e.headers.size(), 2u);
  EXPECT_EQ(e.headers[0].name, "Content-Transfer-Encoding");
  EXPECT_EQ(e.headers[0].value, "quoted-printable");
  EXPECT_EQ(e.headers[1].name, "Content-Type");
  EXPECT_EQ(e.headers[1].value, "text/plain; charset=\"iso-8859-1\"");
  // The new X-A goes in front. The second call matches it without regard to case and replaces its
  // value in place, so still two headers remain after it is removed.
  e.set_header("X-A", "1");
  e.set_header("x-a", "2");
  EXPECT_EQ(e.headers[0].value, "2");
  e.remove_headers("X-A");
  EXPECT_EQ(e.headers.size(), 2u);
}

TEST(MimeEntity, TextFollowsTheCharset) {
  auto e = m::entity::parse("Content-Type: text/plain; charset=iso-8859-1\r\n\r\nCaf\xe9\r\n");
  EXPECT_EQ(e->get_text(), L"Caf\u00e9\r\n");
  // set_text encodes through the charset. U+0416 has no iso-8859-1 byte, so the call throws and
  // the body keeps its old value.
  e->set_text(L"Th\u00e9");
  EXPECT_EQ(e->body, "Th\xe9");
  EXPECT_THROW(e->set_text(L"\u0416"), std::exception);
  EXPECT_EQ(e->body, "Th\xe9");
}

}  // namespace

namespace {

// Inputs that would take quadratic time with a naive reader; each is large enough that such a reader would run
// for minutes, and small enough to take milliseconds when read in linear time.
TEST(MimeParsePathological, LargeAdversarialInputsAreReadInLinearTime) {
  // With n = 200000: 100000 "=?" fill the name with n characters, all returned as written. 50000
  // "=?a?" fill a subject. 12500 "begin" blocks lack "end", so none is converted. 50000 " more"
  // lines give 5 + 250000 characters. 25000 delimiter lines give 24999 empty parts.
  const std::size_t n = 200000;
  std::string open_words = "Content-Type: text/plain; name=\"";
  for (std::size_t i = 0; i < n / 2; ++i) open_words += "=?";
  auto words = m::entity::parse(open_words + "\"\r\n\r\nx\r\n");
  EXPECT_EQ(words->attachment_info().second.size(), n);

  std::string questions = "Subject: ";
  for (std::size_t i = 0; i < n / 4; ++i) questions += "=?a?";
  auto q = m::entity::parse(questions + "\r\n\r\n");
  m::header_type::unstructured_value_type subject;
  EXPECT_TRUE(q->get_header("Subject", subject));

  std::string begins = "\r\n";
  for (std::size_t i = 0; i < n / 16; ++i) begins += "begin 644 a.txt\r\nM\r\n";
  m::parse_options options;
  options.uuencoded = m::uuencoded_blocks::as_attachments;
  EXPECT_TRUE(m::entity::parse(begins, options)->children.empty());

  std::string folded = "Subject: start\r\n";
  for (std::size_t i = 0; i < n / 4; ++i) folded += " more\r\n";
  EXPECT_EQ(m::entity::parse(folded + "\r\nbody\r\n")->headers[1].value.size(), 5 + n / 4 * 5);

  std::string delimiters = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (std::size_t i = 0; i < n / 8; ++i) delimiters += "--b\r\n";
  EXPECT_EQ(m::entity::parse(delimiters)->children.size(), n / 8 - 1);
}

// An entity with 100,000 header lines (more than a message read may have, as a program may set them) is written
// in time linear in its lines: the writer once copied its whole list of lines for every header line, which took
// more than six minutes here under the sanitizers.
TEST(MimeWritePathological, ManyHeaderLinesAreWrittenInLinearTime) {
  m::entity e;
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    m::header h;
    h.name = "X-H" + std::to_string(i);
    h.value = std::to_string(i);
    h.raw_lines = {h.name + ": " + h.value};
    expected += h.raw_lines.front() + "\r\n";
    e.headers.push_back(std::move(h));
  }
  // The two default headers are erased, so the 100000 set lines are the first lines written, in
  // order.
  e.headers.erase(e.headers.begin(), e.headers.begin() + 2);  // the new entity's own headers
  std::string text;
  for (const auto& line : e.serialise()) text += line + "\r\n";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  // serialise_text must equal the serialise lines joined with CR LF.
  EXPECT_EQ(e.serialise_text(), text);
}

// RFC 2046 section 5.1.1: the boundary parameter belongs to the multipart types, and only a multipart's body is
// cut at its delimiter lines. Any other entity is one leaf, whatever lines its body holds; each message comes
// back byte for byte.
TEST(MimeBoundary, OnlyAMultipartIsCutAtItsDelimiters) {
  // The headers end with "\r\n", so this string's first "\r\n" is the empty line. The remaining 31
  // bytes are the body of a leaf, while a multipart gets two parts, "one\r\n" and "two\r\n", 5
  // bytes each.
  const std::string parts = "\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n";
  const struct {
    const char* what;
    std::string headers;
    const char* tree;
  } cases[] = {
      {"5.1.1: a multipart is cut into its parts", "Content-Type: multipart/mixed; boundary=b\r\n",
       "multipart/mixed(0)[text/plain(iso-8859-1,5) text/plain(iso-8859-1,5)]"},
      {"5.1.1 with RFC 2045 5.1: type, subtype and parameter names in any case",
       "Content-Type: Multipart/ALTERNATIVE; BOUNDARY=\"b\"\r\n",
       "multipart/alternative(0)[text/plain(iso-8859-1,5) text/plain(iso-8859-1,5)]"},
      {"5.1.1: text/html with a boundary is a leaf", "Content-Type: text/html; boundary=b\r\n",
       "text/html(iso-8859-1,31)"},
      {"5.1.1: text/plain with a boundary is a leaf", "Content-Type: text/plain; charset=utf-8; boundary=\"b\"\r\n",
       "text/plain(utf-8,31)"},
      {"5.1.1: an image with a boundary is a leaf", "Content-Type: image/png; boundary=b\r\n", "image/png(31)"},
      {"5.1.1 and 5.2.1: an embedded message is one message, delimiter lines and all",
       "Content-Type: message/rfc822; boundary=b\r\n", "message/rfc822(0)[text/plain(iso-8859-1,31)]"},
      {"5.1.1: an attached .eml file is one message", "Content-Type: application/octet-stream; name=\"a.eml\"; boundary=b\r\n",
       "message/rfc822(0)[text/plain(iso-8859-1,31)]"},
      {"5.1.1: a multipart without its boundary parameter has no parts", "Content-Type: multipart/mixed\r\n",
       "multipart/mixed(31)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.headers + parts;
    auto e = m::entity::parse(text);
    EXPECT_EQ(mime_test::describe(*e), c.tree);
    EXPECT_EQ(mime_test::join_crlf(e->serialise()), text);
  }
}

// What a person sees of an html part with a boundary parameter is its whole body: a changed text keeps all of it.
TEST(MimeBoundary, AChangedLeafWithABoundaryKeepsItsWholeBody) {
  const std::string text = read_sample("html_with_boundary.eml");
  // The sample's html part has a boundary parameter but reads as a single leaf.
  auto mail = m::entity::parse(text);
  ASSERT_TRUE(mail->children.empty());
  const std::wstring changed = L"<p>Warning.</p>\r\n" + mail->get_text();
  mail->set_text(changed);
  // The changed text is written and read again. It must still be one leaf holding the whole text,
  // including "Shown too", which lies past a line that looks like a delimiter.
  auto back = m::entity::parse(mail->serialise_text());
  EXPECT_TRUE(back->children.empty());
  EXPECT_EQ(back->get_text(), changed);
  EXPECT_NE(back->get_text().find(L"Shown too"), std::wstring::npos);
}

}  // namespace

// Every break a message may use, and pairs of them, cut the lines as mail clients do; the text's final break
// does not start another line.
TEST(MimeParseLines, BreaksOfEveryKindCutTheBody) {
  // Every break kind becomes CR LF and a missing final break is added. "a\r\n\r\n" stays as it is,
  // with one empty line and not two, and a final lone CR counts as the break.
  const std::pair<const char*, const char*> cases[] = {
      {"a\nb\rc\r\nd\n\re", "a\r\nb\r\nc\r\nd\r\ne\r\n"},
      {"a\r\rb\n\nc", "a\r\n\r\nb\r\n\r\nc\r\n"},
      {"a\n\r\nb", "a\r\n\r\nb\r\n"},
      {"a\r\n\r\n", "a\r\n\r\n"},
      {"a\r", "a\r\n"},
      {"a", "a\r\n"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(m::entity::parse(std::string("Subject: x\r\n\r\n") + body)->body, expected);
  }
}
