/*
 * Checks the replay::unicode conversions against expected byte and wide strings. It covers empty
 * input, the -1 byte mapping, strict and lenient narrowing, unknown pages, UTF-8 round trips,
 * pages with and without conversion flags, and stateful output that is longer than the page's
 * largest character size.
 */
#include "foundation/unicode/unicode.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using namespace replay::unicode;

// Empty text returns before the page is looked up, so even page 12345 succeeds.
TEST(UnicodeToNarrow, EmptyTextNeedsNoValidCodepage) {
  EXPECT_EQ(to_narrow(L"", 12345, true), "");
  EXPECT_EQ(to_wide("", 12345), L"");
}

// Page -1 maps each wide unit from 0 to 255 to the byte of the same value and back, and 0x100 has
// no byte.
TEST(UnicodeToNarrow, ByteMapping) {
  EXPECT_EQ(to_narrow(L"a\xff", -1, true), "a\xff");
  EXPECT_THROW(to_narrow(L"\x0100", -1, false), unmappable_character);
  EXPECT_EQ(to_wide("a\xff", -1), L"a\xff");
}

// Strict mode throws when a character had to be replaced; lenient mode keeps the '?' default in
// its place.
TEST(UnicodeToNarrow, StrictAndLenientWithAnUnmappableCharacter) {
  EXPECT_THROW(to_narrow(L"x\x0100", 1252, true), unmappable_character);
  EXPECT_EQ(to_narrow(L"x\x0100", 1252, false), "x?");
  EXPECT_EQ(to_narrow(L"\x20ac", 1252, true), "\x80");
  EXPECT_EQ(to_narrow(L"x\x0100", CP_ACP, false), "x?");
}

TEST(UnicodeToNarrow, UnknownCodepageThrows) {
  EXPECT_THROW(to_narrow(L"x", 12345, false), invalid_codepage);
  EXPECT_THROW(to_narrow(L"x", 52936, false), invalid_codepage);  // HZ: not convertible here
  EXPECT_THROW(to_wide("x", 12345), invalid_codepage);
}

TEST(UnicodeConversion, Utf8RoundTripAndInvalidBytes) {
  std::wstring text = L"a\xe9\x20ac\x1F600";
  std::string utf8 = to_narrow(text, CP_UTF8, true);
  EXPECT_EQ(utf8, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(to_wide(utf8, CP_UTF8), text);
  // Not valid UTF-8: replaced, never an exception (65001 takes no conversion flags).
  EXPECT_EQ(to_wide("a\xff" "b\xc3", CP_UTF8), L"a\xfffd" L"b\xfffd");
}

TEST(UnicodeConversion, InvalidBytesOfAFlaggedPageThrow) {
  // 932 (Shift-JIS) accepts the flags: a lead byte without its trail byte is refused.
  EXPECT_THROW(to_wide("a\x82", 932), unmappable_character);
  EXPECT_EQ(to_wide("\x82\xa0", 932), L"\x3042");
}

// The output is longer than one character times the page's largest size, so to_narrow must retry
// with the size it asks Windows for.
TEST(UnicodeConversion, StatefulPageLongerThanTheLargestCharacterSize) {
  // ISO-2022-JP: each run of kanji needs shift sequences around it.
  std::wstring text = L"\x65e5";
  std::string narrow = to_narrow(text, 50221, false);
  EXPECT_EQ(narrow, "\x1b$BF|\x1b(B");
  EXPECT_EQ(to_wide(narrow, 50221), text);
}

TEST(UnicodeConversion, AcceptsConversionFlags) {
  for (int cp : {42, 50221, 50222, 50225, 50227, 50229, 52936, 54936, 57002, 57006, 57011, 65000, 65001})
    EXPECT_FALSE(accepts_conversion_flags(cp)) << cp;
  for (int cp : {0, 1252, 932, 50220, 57001, 57012, 28591, -1}) EXPECT_TRUE(accepts_conversion_flags(cp)) << cp;
}

}  // namespace
