// Header values: tokens, RFC 2047 encoded words (examples of RFC 2047 section 8), parameters (RFC 2231 forms
// with the examples of its sections 3, 4 and 4.1).
#include <gtest/gtest.h>

#include "foundation/unicode/unicode.h"
#include "mailaddin/mime/header_value.h"

namespace h = replay::internet::message2::header_type;

namespace {

// decode starts from "iso-8859-1". decode_text takes the charset by reference and, as the koi8-r
// check shows, sets it to the charset of an encoded word it reads.
std::wstring decode(const std::string& text) {
  std::string charset = "iso-8859-1";
  return h::decode_text(text, charset);
}

// With the third argument true, quotes stay in the token and spaces around tokens are trimmed.
// With false, quotes are removed and backslash escapes resolved. An empty token between ";;" is
// kept, but none follows a final ";". An encoded word stays whole even if it holds a separator.
TEST(MimeHeaderTokens, QuotesEscapesAndEncodedWordsStayTogether) {
  using tokens = std::vector<std::string>;
  EXPECT_EQ(h::tokenize("a; b;c", ";", true), (tokens{"a", "b", "c"}));
  EXPECT_EQ(h::tokenize("a;;b;", ";", true), (tokens{"a", "", "b"}));
  EXPECT_EQ(h::tokenize(R"(x; n="a;b\"c")", ";", true), (tokens{"x", R"(n="a;b\"c")"}));
  EXPECT_EQ(h::tokenize(R"(n="a;b\"c")", "=", false), (tokens{"n", R"(a;b"c)"}));
  EXPECT_EQ(h::tokenize("=?utf-8?Q?a;b=3D?=;c", ";", true), (tokens{"=?utf-8?Q?a;b=3D?=", "c"}));
  // A limit of 2 stops splitting after the first "=", so the boundary keeps all of its own "="
  // characters.
  EXPECT_EQ(h::tokenize("boundary=----=_Part_1", "=", false, 2), (tokens{"boundary", "----=_Part_1"}));
  // An unterminated quote runs to the end; a lone "=?" is ordinary text.
  EXPECT_EQ(h::tokenize("a=\"b;c", ";", false), (tokens{"a=b;c"}));
  EXPECT_EQ(h::tokenize("x=?y;z", ";", false), (tokens{"x=?y", "z"}));
}

TEST(MimeHeaderText, DecodesEncodedWordsAndKeepsSpacing) {
  EXPECT_EQ(decode("=?ISO-8859-1?Q?a?="), L"a");
  EXPECT_EQ(decode("=?ISO-8859-1?Q?a?= b"), L"a b");
  // Spaces between two encoded words go, other runs of spaces stay.
  EXPECT_EQ(decode("=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?="), L"ab");
  EXPECT_EQ(decode("=?ISO-8859-1?Q?a?=    =?ISO-8859-1?Q?b?="), L"ab");
  // Runs of spaces inside the text stay, but the trailing space is dropped.
  EXPECT_EQ(decode("plain  words "), L"plain  words");
  // In a Q word, "_" stands for a space.
  EXPECT_EQ(decode("=?ISO-8859-1?Q?a_b?="), L"a b");
  EXPECT_EQ(decode("=?utf-8?B?w5xiZXJzaWNodA==?="), L"\u00dcbersicht");
  // Encoded words are found even when a parenthesis touches them, and a lowercase "q" is accepted.
  EXPECT_EQ(decode("(=?iso-8859-1?q?gr=FCn?=)"), L"(gr\u00fcn)");
  std::string charset;
  h::decode_text("=?koi8-r?Q?x?=", charset);
  EXPECT_EQ(charset, "koi8-r");
}

// Each damaged form comes back as written rather than throwing: an unknown encoding letter, a bad
// escape, no closing "?=", and too many "?" fields.
TEST(MimeHeaderText, DamagedEncodedWordsAreKeptAsWritten) {
  EXPECT_EQ(decode("=?utf-8?X?abc?="), L"=?utf-8?X?abc?=");
  EXPECT_EQ(decode("=?utf-8?Q?bad=ZZescape?="), L"=?utf-8?Q?bad=ZZescape?=");
  EXPECT_EQ(decode("=?broken"), L"=?broken");
  EXPECT_EQ(decode("=?a?b?c?d?e?="), L"=?a?b?c?d?e?=");
}

// Text that is all ASCII is returned unchanged. Any other text becomes an encoded word in
// whichever of B and Q is shorter.
TEST(MimeHeaderText, EncodesNonAsciiAsTheShorterEncodedWord) {
  EXPECT_EQ(h::encode_text(L"plain ascii", "iso-8859-1"), "plain ascii");
  // B (25 characters) is shorter than Q "=?iso-8859-1?Q?Gr=FC=DFe?=" (26).
  const std::string umlauts = h::encode_text(L"Gr\u00fc\u00dfe", "iso-8859-1");
  EXPECT_EQ(umlauts, "=?iso-8859-1?B?R3L832U=?=");
  // Here Q is shorter. "=?iso-8859-1?Q?=E4_bcdefg?=" is 27 characters, while the 8 bytes in B
  // would take 12 characters, 29 in all.
  EXPECT_EQ(h::encode_text(L"\u00e4 bcdefg", "iso-8859-1"), "=?iso-8859-1?Q?=E4_bcdefg?=");
  // U+0416 has no iso-8859-1 byte, so encoding fails instead of substituting a character.
  EXPECT_THROW(h::encode_text(L"\u0416", "iso-8859-1"), replay::unicode::unmappable_character);
  // A long text becomes several words of at most 75 characters that read back as the text.
  const std::wstring long_text(200, L'\u00e9');
  const std::string encoded = h::encode_text(long_text, "utf-8");
  std::size_t start = 0;
  while (start < encoded.size()) {
    std::size_t end = encoded.find(' ', start);
    if (end == std::string::npos) end = encoded.size();
    EXPECT_LE(end - start, 75u);
    start = end + 1;
  }
  EXPECT_EQ(decode(encoded), long_text);
}

// Parameter names match without regard to case, so CHARSET and Flag are found. A bare name reads
// as an empty value, while a missing name gives a value that tests false. The quoted name's
// encoded word is decoded, and parameter_utf8 gives the same value as UTF-8 bytes.
TEST(MimeParametizedValue, ReadsAndWritesParameters) {
  h::parametized_value_type v;
  v.read(R"(multipart/mixed; boundary="----=_NextPart_000"; CHARSET=utf-8; flag, name="=?iso-8859-1?Q?gr=FCn.png?=")");
  EXPECT_EQ(v.value, L"multipart/mixed");
  EXPECT_EQ(v.parameter("boundary"), L"----=_NextPart_000");
  EXPECT_EQ(v.parameter("charset"), L"utf-8");
  EXPECT_EQ(v.parameter("Flag"), L"");
  EXPECT_EQ(v.parameter("name"), L"gr\u00fcn.png");
  EXPECT_EQ(v.parameter_utf8("name"), "gr\xc3\xbcn.png");
  EXPECT_FALSE(v.parameter("missing"));

  // "Boundary" replaces the existing boundary in its place and under the name as it was read.
  // Removing charset and flag drops them from the output.
  v.set_parameter("Boundary", L"b2");
  v.remove_parameter("charset");
  v.remove_parameter("flag");
  v.set_parameter_utf8("extra", "x\"y\\z");
  v.charset = "iso-8859-1";
  // The changed boundary and the new value are quoted, with backslashes before the quote and the
  // backslash. The untouched name is written exactly as it came.
  const std::string written = v.write();
  EXPECT_EQ(written,
            R"(multipart/mixed; boundary="b2"; name="=?iso-8859-1?Q?gr=FCn.png?="; extra="x\"y\\z")");
  h::parametized_value_type back;
  back.read(written);
  // Reading the written text back must give the same parameter list, names and order included.
  EXPECT_EQ(back.parameters, v.parameters);
}

// An unquoted value keeps every "=" after the first one, as the limited tokenize does.
TEST(MimeParametizedValue, UnquotedValueWithEqualsSignsKeepsThem) {
  h::parametized_value_type v;
  v.read("multipart/alternative; boundary=----=_Part_1_2.3");
  EXPECT_EQ(v.parameter("boundary"), L"----=_Part_1_2.3");
}

// source only labels failure messages. expected is the single decoded value that parameter must
// return for name.
struct rfc2231_case {
  const char* source;  // where the vector comes from
  const char* header;
  const char* name;
  std::wstring expected;
};

// RFC 2231 sections are joined in number order, whatever their order in the header. The charset is
// applied to the joined bytes, and the extended form wins over a plain one wherever it stands.
// Damaged values fall back: missing quote marks or a refused byte keep the raw text, "100%.txt"
// keeps its lone "%", and an unknown charset still yields "caf" plus U+00E9 here.
TEST(MimeParameterRfc2231, EveryFormReadsAsOneDecodedValue) {
  const rfc2231_case cases[] = {
      {"RFC 2231 s3",
       R"(message/external-body; access-type=URL; URL*0="ftp://"; URL*1="cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar")",
       "url", L"ftp://cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar"},
      {"RFC 2231 s4", "application/x-stuff; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A", "title",
       L"This is ***fun***"},
      {"RFC 2231 s4.1",
       R"(application/x-stuff; title*0*=us-ascii'en'This%20is%20even%20more%20; title*1*=%2A%2A%2Afun%2A%2A%2A%20; title*2="isn't it!")",
       "title", L"This is even more ***fun*** isn't it!"},
      {"RFC 2231 s4, UTF-8", "attachment; filename*=UTF-8''%E2%82%AC%20rates.txt", "filename", L"\u20ac rates.txt"},
      {"RFC 2231 s4, Latin-1", "attachment; filename*=iso-8859-1''gr%FCn.png", "filename", L"gr\u00fcn.png"},
      {"RFC 2231 s4, no charset named", "attachment; filename*=''plain%2Etxt", "filename", L"plain.txt"},
      // The charset applies to the joined bytes: a character may be split between sections.
      {"RFC 2231 s4.1, split character", "x; name*0*=utf-8''%C3; name*1*=%A9t%C3%A9.txt", "name", L"\u00e9t\u00e9.txt"},
      {"RFC 2231 s3, sections out of order", R"(x; name*1="two"; name*0="one ")", "name", L"one two"},
      {"RFC 2231 s3, names without regard to case", R"(x; FileName*0="a"; filename*1="b")", "filename", L"ab"},
      // Mail programs send both forms for older readers; the RFC 2231 form is the exact one.
      {"RFC 2231 s4, beside a plain fallback", R"(attachment; filename="fallback.txt"; filename*=utf-8''%C3%A9.txt)",
       "filename", L"\u00e9.txt"},
      {"RFC 2231 s4, beside a later fallback", R"(attachment; filename*=utf-8''%C3%A9.txt; filename="fallback.txt")",
       "filename", L"\u00e9.txt"},
      // Damaged values: shown rather than failing the message.
      {"RFC 2231 s4, both quotes missing", "attachment; filename*=%E2%82%AC.txt", "filename", L"%E2%82%AC.txt"},
      {"RFC 2231 s4, bad escape", "attachment; filename*=utf-8''100%.txt", "filename", L"100%.txt"},
      {"RFC 2231 s4, unknown charset", "attachment; filename*=x-unknown''caf%E9", "filename", L"caf\u00e9"},
      {"RFC 2231 s4, refused bytes", "attachment; filename*=shift_jis''%81", "filename", L"shift_jis''%81"},
      // Star names that are no RFC 2231 form are ordinary names.
      {"RFC 2231 s7, not a section", "x; a*b=c", "a*b", L"c"},
  };
  for (const auto& c : cases) {
    h::parametized_value_type v;
    v.read(c.header);
    EXPECT_EQ(v.parameter(c.name), c.expected) << c.source << ": " << c.header;
  }

  // The plain and extended filename make one entry, so with size there are two. The entry keeps
  // the place of the first form, and the value's charset is taken from the extended form.
  h::parametized_value_type both;
  both.read(R"(attachment; filename="fallback.txt"; size=3; filename*=utf-8''%C3%A9.txt)");
  EXPECT_EQ(both.parameters.size(), 2u);
  EXPECT_EQ(both.parameters[0].first, "filename");
  EXPECT_EQ(both.charset, "utf-8");
}

// Unchanged parameters are written back in their original text: section numbering, percent escapes
// and both filename forms. Only the changed format is written anew, and in quotes.
TEST(MimeParameterRfc2231, UnchangedParametersAreWrittenAsTheyCame) {
  const std::string sections =
      R"(title*0*=us-ascii'en'This%20is%20even%20more%20; title*1*=%2A%2A%2Afun%2A%2A%2A%20; title*2="isn't it!")";
  h::parametized_value_type v;
  v.read("application/x-stuff; " + sections + "; format=flowed; filename=\"a.txt\"; filename*=utf-8''%C3%A9.txt");
  v.set_parameter("format", L"fixed");
  EXPECT_EQ(v.write(),
            "application/x-stuff; " + sections + "; format=\"fixed\"; filename=\"a.txt\"; filename*=utf-8''%C3%A9.txt");
  v.set_parameter("filename", L"b.txt");  // both forms were one parameter: the new value replaces both
  EXPECT_EQ(v.write(), "application/x-stuff; " + sections + "; format=\"fixed\"; filename=\"b.txt\"");
}

struct written_parameter {
  const char* source;
  std::wstring value;
  const char* charset;
  const char* written;
};

// On a fresh value, a printable ASCII value is written as a quoted string with its quotes escaped.
// Other values take the RFC 2231 form, with the charset from v.charset, an optional language after
// "*" ("utf-8*fr" gives "fr"), and percent escapes for the space, parentheses, colon and control
// bytes.
TEST(MimeParameterRfc2231, ChangedParameterIsWrittenQuotedOrInRfc2231Form) {
  const written_parameter cases[] = {
      {"RFC 2045 s5.1, quoted-string", L"a \"b\".txt", "utf-8", R"(attachment; filename="a \"b\".txt")"},
      {"RFC 2231 s4", L"\u20ac rates.txt", "utf-8", "attachment; filename*=utf-8''%E2%82%AC%20rates.txt"},
      {"RFC 2231 s4, the value's charset", L"gr\u00fcn (1).png", "iso-8859-1",
       "attachment; filename*=iso-8859-1''gr%FCn%20%281%29.png"},
      {"RFC 2231 s4, language", L"\u00e9", "utf-8*fr", "attachment; filename*=utf-8'fr'%C3%A9"},
      // A line break in a value must not end the header.
      {"RFC 2231 s7, controls are encoded", L"a\r\nX-Injected: 1", "us-ascii",
       "attachment; filename*=us-ascii''a%0D%0AX-Injected%3A%201"},
  };
  for (const auto& c : cases) {
    h::parametized_value_type v;
    v.read("attachment");
    v.charset = c.charset;
    v.set_parameter("filename", c.value);
    EXPECT_EQ(v.write(), c.written) << c.source;
    // Each written form must read back to the value that was set.
    h::parametized_value_type back;
    back.read(v.write());
    EXPECT_EQ(back.parameter("filename"), c.value) << c.source;
  }

  // With the charset left as read, U+0416 cannot be mapped. The failure comes from write, not from
  // set_parameter.
  h::parametized_value_type latin;
  latin.read("attachment");
  latin.set_parameter("filename", L"\u0416.txt");
  EXPECT_THROW(latin.write(), replay::unicode::unmappable_character);
}

TEST(MimeParameterRfc2231, LongValueIsWrittenInSectionsThatReadBack) {
  h::parametized_value_type v;
  v.read("attachment");
  v.charset = "utf-8";
  // The value is 40 U+00E9 (80 bytes, 240 escaped characters), then "-", then 30 U+20AC (90 bytes,
  // 270 escaped characters). That is far more than one 70-character section, so write must number
  // sections filename*0*, filename*1* and so on.
  const std::wstring name = std::wstring(40, L'\u00e9') + L"-" + std::wstring(30, L'\u20ac') + L".txt";
  v.set_parameter("filename", name);
  const std::string written = v.write();
  // Token 0 is the value "attachment", so token i must be section i - 1, and the first section
  // carries the "utf-8''" prefix.
  const auto tokens = h::tokenize(written, ";", true);
  ASSERT_GT(tokens.size(), 3u) << written;
  EXPECT_EQ(tokens[1].rfind("filename*0*=utf-8''%C3%A9", 0), 0u) << written;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].rfind("filename*" + std::to_string(i - 1) + "*=", 0), 0u) << tokens[i];
    EXPECT_LE(tokens[i].size(), 70u) << tokens[i];
    // No "%XX" is cut apart at a section end.
    const std::size_t percent = tokens[i].rfind('%');
    // The last "%" of a section must still have its two hex digits inside that section.
    EXPECT_TRUE(percent == std::string::npos || percent + 3 <= tokens[i].size()) << tokens[i];
  }
  h::parametized_value_type back;
  back.read(written);
  EXPECT_EQ(back.parameter("filename"), name);
}

}  // namespace
