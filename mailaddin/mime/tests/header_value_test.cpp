// Header values: tokens, RFC 2047 encoded words (examples of RFC 2047 section 8), parameters.
#include <gtest/gtest.h>

#include "foundation/unicode/unicode.h"
#include "mailaddin/mime/header_value.h"

namespace h = replay::internet::message2::header_type;

namespace {

std::wstring decode(const std::string& text) {
  std::string charset = "iso-8859-1";
  return h::decode_text(text, charset);
}

TEST(MimeHeaderTokens, QuotesEscapesAndEncodedWordsStayTogether) {
  using tokens = std::vector<std::string>;
  EXPECT_EQ(h::tokenize("a; b;c", ";", true), (tokens{"a", "b", "c"}));
  EXPECT_EQ(h::tokenize("a;;b;", ";", true), (tokens{"a", "", "b"}));
  EXPECT_EQ(h::tokenize(R"(x; n="a;b\"c")", ";", true), (tokens{"x", R"(n="a;b\"c")"}));
  EXPECT_EQ(h::tokenize(R"(n="a;b\"c")", "=", false), (tokens{"n", R"(a;b"c)"}));
  EXPECT_EQ(h::tokenize("=?utf-8?Q?a;b=3D?=;c", ";", true), (tokens{"=?utf-8?Q?a;b=3D?=", "c"}));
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
  EXPECT_EQ(decode("plain  words "), L"plain  words");
  EXPECT_EQ(decode("=?ISO-8859-1?Q?a_b?="), L"a b");
  EXPECT_EQ(decode("=?utf-8?B?w5xiZXJzaWNodA==?="), L"\u00dcbersicht");
  EXPECT_EQ(decode("(=?iso-8859-1?q?gr=FCn?=)"), L"(gr\u00fcn)");
  std::string charset;
  h::decode_text("=?koi8-r?Q?x?=", charset);
  EXPECT_EQ(charset, "koi8-r");
}

TEST(MimeHeaderText, DamagedEncodedWordsAreKeptAsWritten) {
  EXPECT_EQ(decode("=?utf-8?X?abc?="), L"=?utf-8?X?abc?=");
  EXPECT_EQ(decode("=?utf-8?Q?bad=ZZescape?="), L"=?utf-8?Q?bad=ZZescape?=");
  EXPECT_EQ(decode("=?broken"), L"=?broken");
  EXPECT_EQ(decode("=?a?b?c?d?e?="), L"=?a?b?c?d?e?=");
}

TEST(MimeHeaderText, EncodesNonAsciiAsTheShorterEncodedWord) {
  EXPECT_EQ(h::encode_text(L"plain ascii", "iso-8859-1"), "plain ascii");
  // B (25 characters) is shorter than Q "=?iso-8859-1?Q?Gr=FC=DFe?=" (26).
  const std::string umlauts = h::encode_text(L"Gr\u00fc\u00dfe", "iso-8859-1");
  EXPECT_EQ(umlauts, "=?iso-8859-1?B?R3L832U=?=");
  EXPECT_EQ(h::encode_text(L"\u00e4 bcdefg", "iso-8859-1"), "=?iso-8859-1?Q?=E4_bcdefg?=");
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

  v.set_parameter("Boundary", L"b2");
  v.remove_parameter("charset");
  v.remove_parameter("flag");
  v.set_parameter_utf8("extra", "x\"y\\z");
  v.charset = "iso-8859-1";
  const std::string written = v.write();
  EXPECT_EQ(written,
            R"(multipart/mixed; boundary="b2"; name="=?iso-8859-1?Q?gr=FCn.png?="; extra="x\"y\\z")");
  h::parametized_value_type back;
  back.read(written);
  EXPECT_EQ(back.parameters, v.parameters);
}

TEST(MimeParametizedValue, UnquotedValueWithEqualsSignsKeepsThem) {
  h::parametized_value_type v;
  v.read("multipart/alternative; boundary=----=_Part_1_2.3");
  EXPECT_EQ(v.parameter("boundary"), L"----=_Part_1_2.3");
}

}  // namespace
