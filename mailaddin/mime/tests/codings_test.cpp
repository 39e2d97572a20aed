// Transfer codings: vectors from RFC 4648 section 10 for base64, the add-in's quoted-printable rules, uudecoding,
// and the incremental encoders fed whole and one byte at a time.
#include <gtest/gtest.h>

#include <functional>

#include "foundation/coding.h"
#include "mailaddin/mime/codings.h"

namespace m = replay::internet::message2;

namespace {

// all_bytes yields the 256 byte values in order from 0 to 255. The round trips below therefore
// cover NUL, the control bytes and the high half, which a signed char holds as negative values.
std::string all_bytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Each pair is checked in both directions, so the encoder's padding and the decoder's handling of
// it must agree. For example, "f" is 8 bits: it gives two alphabet characters, and "==" fills out
// the four-character group.
TEST(MimeBase64, EncodesRfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"ab", "YWI="}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(m::base64_encode(plain), encoded) << plain;
    EXPECT_EQ(m::base64_decode(encoded), plain) << encoded;
  }
}

// Characters outside the base64 alphabet are skipped, here CR LF, "!", "*" and a space. The
// characters that follow are still grouped as if the skipped ones were absent.
TEST(MimeBase64, DecodingIgnoresStrayCharactersWithoutShiftingTheRest) {
  EXPECT_EQ(m::base64_decode("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(m::base64_decode("Zm!9v*Ym Fy"), "foobar");
  // Padded pieces joined together decode as the pieces would.
  EXPECT_EQ(m::base64_decode("Zg==Zm8="), "ffo");
  // Bits that do not make a whole byte are dropped.
  EXPECT_EQ(m::base64_decode("Zm9vY"), "foo");
  // Encoding all 256 byte values puts every alphabet character through the decoder.
  const std::string bytes = all_bytes();
  EXPECT_EQ(m::base64_decode(m::base64_encode(bytes)), bytes);
}

// The encoder escapes "=", "?", "_", the tab, the double quote, 0x7F and every byte above it as
// "=" plus two uppercase hex digits, and it passes the space through. The decoder also accepts
// lowercase hex, as "=3f" shows.
TEST(MimeQuotedPrintable, EscapesTheSpecialBytesAndKeepsTheRest) {
  EXPECT_EQ(m::qp_encode("a=b?c_d\te f"), "a=3Db=3Fc=5Fd=09e f");
  EXPECT_EQ(m::qp_encode("\"\x7f\x80\xff"), "=22=7F=80=FF");
  EXPECT_EQ(m::qp_decode("a=3Db=3fc"), "a=b?c");
  // A "=" with fewer than two characters after it is copied.
  EXPECT_EQ(m::qp_decode("abc=4"), "abc=4");
  // A "=" that ends the text is copied too, rather than treated as a broken escape.
  EXPECT_EQ(m::qp_decode("abc="), "abc=");
  const std::string bytes = all_bytes();
  EXPECT_EQ(m::qp_decode(m::qp_encode(bytes)), bytes);
}

// The error message names the byte that is not a hex digit: "Z" is 0x5A.
TEST(MimeQuotedPrintable, BadEscapeIsAnInvalidCodeword) {
  try {
    m::qp_decode("a=ZZb");
    // FAIL is reached only if qp_decode returns. An exception of any other type escapes the catch
    // and also fails the test.
    FAIL() << "no exception";
  } catch (const replay::coding::translate::invalid_codeword& e) {
    EXPECT_STREQ(e.message(), "Invalid Codeword 0x5A");
    EXPECT_STREQ(e.tag(), "translate.invalid_codeword");
  }
}

// The byte count comes as the second argument. "86``" holds four characters, that is 24 bits or
// three bytes; a count of 1 keeps only the first byte.
TEST(MimeUudecode, YieldsTheBytesTheLengthGivesAndClampsToWhatTheLineHolds) {
  // "!" is length 1: "86`` decodes to "a" and padding.
  EXPECT_EQ(m::uudecode("86``", 1), "a");
  EXPECT_EQ(m::uudecode(":&5L;&\\@=V]R;&0*", 12), "hello world\n");
  // A length character that claims more than the line holds yields only what is there.
  EXPECT_EQ(m::uudecode("86``", 45).size(), 3u);
  // A lowercase letter lies outside the uuencode character range, so the line is refused with the
  // same exception as a bad hex or QP escape.
  EXPECT_THROW(m::uudecode("86a`", 1), replay::coding::translate::invalid_codeword);
  EXPECT_TRUE(m::is_uuencoded_text("M86)C`"));
  EXPECT_FALSE(m::is_uuencoded_text("begin"));
}

TEST(MimeHex, DecodesStrictly) {
  // The expected value is built with an explicit length of 3 so that its leading NUL byte is kept.
  EXPECT_EQ(m::hex_decode("00fFa0"), std::string("\x00\xff\xa0", 3));
  EXPECT_THROW(m::hex_decode("0g"), replay::coding::translate::invalid_codeword);
}

// 57 input bytes make exactly one 76-character line (57 / 3 * 4 = 76). The 58th byte is left alone
// on the second line: two characters plus two pad characters.
TEST(MimeLineEncoders, Base64BodyOf58BytesGivesLinesOf76And4) {
  std::vector<std::string> lines;
  m::base64_line_encoder encoder(lines);
  encoder.put(std::string(58, 'x'));
  encoder.finish();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 76u);
  EXPECT_EQ(lines[1].size(), 4u);
}

// qp_lines feeds the whole body in a single put. It returns the collected lines, which carry no
// line ends.
std::vector<std::string> qp_lines(const std::string& body) {
  std::vector<std::string> lines;
  m::qp_line_encoder encoder(lines);
  encoder.put(body);
  encoder.finish();
  return lines;
}

// For 200 'a' characters, each soft-broken line holds 75 characters plus "=", giving 76; 75 + 75 +
// 50 = 200.
TEST(MimeLineEncoders, QuotedPrintableLinesStayWithin76Characters) {
  const auto plain = qp_lines(std::string(200, 'a'));
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0], std::string(75, 'a') + "=");
  EXPECT_EQ(plain[1], std::string(75, 'a') + "=");
  EXPECT_EQ(plain[2], std::string(50, 'a'));

  // Escaped bytes count with their encoded length and are never split.
  const auto escaped = qp_lines(std::string(100, '\xe9'));
  // Joining drops each trailing soft-break "=". A literal "=" is always written as "=3D", so a
  // line ending in "=" can only be a soft break.
  std::string joined;
  for (const auto& line : escaped) {
    EXPECT_LE(line.size(), 76u) << line;
    joined += line.back() == '=' ? line.substr(0, line.size() - 1) : line;
  }
  EXPECT_EQ(m::qp_decode(joined), std::string(100, '\xe9'));
}

TEST(MimeLineEncoders, QuotedPrintableCutsLinesAndProtectsTrailingSpaces) {
  // CR LF, a lone LF, a lone CR and LF CR each count as one break, as "d\n\re" giving "d" and "e"
  // shows.
  EXPECT_EQ(qp_lines("a\r\nb\nc\rd\n\re"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Two breaks in a row give an empty line. The final break does not add an empty last line.
  EXPECT_EQ(qp_lines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(qp_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  // A space just before a hard break is escaped as "=20", so it is not left as trailing blank
  // space on the line.
  EXPECT_EQ(qp_lines("end \r\nx"), (std::vector<std::string>{"end=20", "x"}));
  // The final space needs the three characters "=20", and 74 + 3 = 77 would pass 76. So the line
  // is soft-broken after the 74 'a' characters (75 with "="), and "=20" gets a line of its own.
  EXPECT_EQ(qp_lines(std::string(74, 'a') + " "), (std::vector<std::string>{std::string(74, 'a') + "=", "=20"}));
}

// Every encoder must give the same output fed at once or one byte at a time.
TEST(MimeLineEncoders, ByteByByteFeedingGivesTheSameOutput) {
  // The inputs sit on the encoders' edges: 57 and 58 bytes around one full base64 line, every
  // break kind alone and in pairs, a space that falls right at the QP line limit, and 80 "="
  // characters that each grow to three.
  const std::string inputs[] = {
      "",
      "a",
      "ab",
      "abc",
      std::string(57, 'q'),
      std::string(58, 'q'),
      std::string(1000, 'z'),
      all_bytes(),
      "line one\r\nline two\r\n\r\nlast",
      "mixed\rbreaks\n\rand\n\nmore\r\r",
      "trailing space \r\n\tand tab\t\r\n",
      std::string(74, 'a') + " \r\n" + std::string(80, '=') + "\n",
      "\r\n",
      "\n\r\n\r",
  };
  using run = std::function<std::vector<std::string>(const std::string&, bool)>;
  // Each entry runs one coder on an input, either in a single put or one byte at a time. It
  // returns the output as lines so that all the coders compare the same way.
  const std::pair<const char*, run> encoders[] = {
      {"base64 lines",
       [](const std::string& in, bool bytewise) {
         std::vector<std::string> out;
         m::base64_line_encoder e(out);
         if (bytewise)
           for (char c : in) e.put(std::string_view(&c, 1));
         else
           e.put(in);
         e.finish();
         return out;
       }},
      {"quoted-printable lines",
       [](const std::string& in, bool bytewise) {
         std::vector<std::string> out;
         m::qp_line_encoder e(out);
         if (bytewise)
           for (char c : in) e.put(std::string_view(&c, 1));
         else
           e.put(in);
         e.finish();
         return out;
       }},
      {"plain lines",
       [](const std::string& in, bool bytewise) {
         std::vector<std::string> out;
         m::plain_line_encoder e(out);
         if (bytewise)
           for (char c : in) e.put(std::string_view(&c, 1));
         else
           e.put(in);
         e.finish();
         return out;
       }},
      {"base64 text",
       [](const std::string& in, bool bytewise) {
         std::string out;
         m::base64_encoder e;
         if (bytewise)
           for (char c : in) e.put(std::string_view(&c, 1), out);
         else
           e.put(in, out);
         e.finish(out);
         return std::vector<std::string>{out};
       }},
      {"base64 decoding",
       [](const std::string& in, bool bytewise) {
         // The decoder gets two encodings of the input joined by CR LF and a stray "!". This makes
         // the byte-wise run cross both padding and skipped characters. The decoder is given no
         // finish call.
         const std::string text = m::base64_encode(in) + "\r\n!" + m::base64_encode(in);
         std::string out;
         m::base64_decoder d;
         if (bytewise)
           for (char c : text) d.put(std::string_view(&c, 1), out);
         else
           d.put(text, out);
         return std::vector<std::string>{out};
       }},
  };
  // A failure message names the coder and the input that made the two runs differ.
  for (const auto& [name, encode] : encoders)
    for (const auto& input : inputs) EXPECT_EQ(encode(input, false), encode(input, true)) << name << ": " << input;
}

// The break after "two" closes that line without starting an empty third one.
TEST(MimeLineEncoders, PlainLinesDoNotAddALineForAFinalBreak) {
  std::vector<std::string> out;
  m::plain_line_encoder e(out);
  e.put("one\r\ntwo\r\n");
  e.finish();
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
