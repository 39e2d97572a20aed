/*
 * Tests the string helpers: prefix and suffix checks, ASCII-only case changes, digit checks,
 * replacement, and splitting compared with tokenizing.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

namespace {

using strings = std::vector<std::string>;
using wstrings = std::vector<std::wstring>;

TEST(Strings, StartsAndEndsWith) {
  EXPECT_FALSE(replay::ends_with(std::string("abc"), std::string("abcd")));
  // An empty suffix matches any string.
  EXPECT_TRUE(replay::ends_with(std::string("abc"), std::string()));
  EXPECT_TRUE(replay::ends_with(std::wstring(L"abc"), std::wstring(L"bc")));
  EXPECT_FALSE(replay::ends_with(std::wstring(L"abc"), std::wstring(L"Bc")));
  EXPECT_TRUE(replay::starts_with(std::string("abc"), std::string("ab")));
  EXPECT_FALSE(replay::starts_with(std::wstring(L"a"), std::wstring(L"ab")));
}

TEST(Strings, CaseChangesOnlyAsciiLetters) {
  std::string narrow = "aZ\xe9\xc9-1";
  replay::to_upper(narrow);
  // Bytes above 0x7f are left as they are, whatever the code page.
  EXPECT_EQ(narrow, "AZ\xe9\xc9-1");
  std::wstring wide = L"Ab\xe9\x0100";
  EXPECT_EQ(replay::to_lower_copy(wide), L"ab\xe9\x0100");
  EXPECT_EQ(replay::to_upper_copy(wide), L"AB\xe9\x0100");
  EXPECT_TRUE(replay::iequals("HeLLo", "hello"));
  EXPECT_FALSE(replay::iequals("\xe9", "\xc9"));
}

TEST(Strings, IsDigitsW) {
  // An empty string has no non-digit, so it counts as digits.
  EXPECT_TRUE(replay::is_digits_w(L""));
  EXPECT_TRUE(replay::is_digits_w(L"0123456789"));
  EXPECT_FALSE(replay::is_digits_w(L"12a"));
  EXPECT_FALSE(replay::is_digits_w(L"\x0663"));  // Arabic-Indic three: not a digit in the classic locale
}

TEST(Strings, ReplaceAllDoesNotRescanReplacements) {
  std::string text = "aaa";
  replay::replace_all(text, "a", "aa");
  // Scanning resumes after each inserted text: the three "a" become three "aa", six in all, not an
  // endless loop.
  EXPECT_EQ(text, "aaaaaa");
  std::wstring wide = L"x--y--";
  replay::replace_all(wide, L"--", L"-");
  EXPECT_EQ(wide, L"x-y-");
  const std::string original = "a.b.c";
  // The const overload returns a changed copy and leaves its argument alone.
  EXPECT_EQ(replay::replace_all(original, ".", "::"), "a::b::c");
  EXPECT_EQ(original, "a.b.c");
  std::string unchanged = "abc";
  replay::replace_all(unchanged, "", "x");
  // An empty pattern changes nothing.
  EXPECT_EQ(unchanged, "abc");
}

TEST(Strings, SplitKeepsEmptyPiecesTokenizeDropsThem) {
  EXPECT_EQ(replay::split("a,,b", ","), (strings{"a", "", "b"}));
  EXPECT_EQ(replay::split("abc", ","), (strings{"abc"}));
  EXPECT_EQ(replay::split("", ","), (strings{""}));
  // Each character of the delimiter string splits, and a trailing delimiter yields a final empty
  // piece.
  EXPECT_EQ(replay::split("a;b,", ",;"), (strings{"a", "b", ""}));
  EXPECT_EQ(replay::tokenize_w(L"a,,b", L","), (wstrings{L"a", L"b"}));
  EXPECT_EQ(replay::tokenize_w(L" ,a b, ", L", "), (wstrings{L"a", L"b"}));
  // A text of only delimiters gives no pieces at all.
  EXPECT_EQ(replay::tokenize_w(L",,", L","), wstrings{});
}

}  // namespace
