#include "foundation/format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Format, LongTextComesBackWhole) {
  std::string long_text(5000, 'x');
  std::string narrow = replay::format("<%s>", long_text.c_str());
  EXPECT_EQ(narrow.size(), 5002u);
  EXPECT_EQ(narrow, "<" + long_text + ">");
  std::wstring wide_text(3000, L'y');
  std::wstring wide = replay::format_w(L"%s|%s", wide_text.c_str(), wide_text.c_str());
  EXPECT_EQ(wide, wide_text + L"|" + wide_text);
}

TEST(Format, ZeroCharactersAreKept) {
  std::string narrow = replay::format("a%cb", 0);
  ASSERT_EQ(narrow.size(), 3u);
  EXPECT_EQ(narrow[1], '\0');
  std::wstring wide = replay::format_w(L"a%cb", L'\0');
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[1], L'\0');
}

TEST(Format, WindowsStringWidths) {
  // Narrow format: %s narrow, %S / %ls / %ws wide, %C wide character.
  EXPECT_EQ(replay::format("%s-%S-%ls-%ws-%C", "n", L"w", L"l", L"x", L'c'), "n-w-l-x-c");
  // Wide format: %s / %c wide, %S / %hs / %C narrow.
  EXPECT_EQ(replay::format_w(L"%s-%S-%hs-%c-%C", L"w", "n", "h", L'c', 'd'), L"w-n-h-c-d");
  // Width and precision apply after the conversion.
  EXPECT_EQ(replay::format_w(L"[%5S][%-4s][%.2S]", "ab", L"x", "xyz"), L"[   ab][x   ][xy]");
  // Non-ASCII text crosses widths through the ANSI code page (1252), never through the process locale.
  EXPECT_EQ(replay::format("%S", L"caf\xe9 \x20ac \x0100"), "caf\xe9 \x80 ?");
  EXPECT_EQ(replay::format_w(L"%S", "caf\xe9 \x80"), L"caf\xe9 \x20ac");
  // Wide characters beyond the BMP and lone surrogates are plain wchar_t values for a wide format.
  EXPECT_EQ(replay::format_w(L"%s%c", L"\x1F600", static_cast<wchar_t>(0xD800)), std::wstring(L"\x1F600") + wchar_t(0xD800));
  EXPECT_EQ(replay::format("%s|%S", static_cast<const char*>(nullptr), static_cast<const wchar_t*>(nullptr)),
            "(null)|(null)");
}

TEST(Format, WindowsIntegerLengths) {
  std::int64_t big = -1234567890123LL;
  std::uint64_t ubig = 0xFEDCBA9876543210ULL;
  EXPECT_EQ(replay::format("%I64d %I64u %I64x %I64X", big, ubig, ubig, ubig),
            "-1234567890123 18364758544493064720 fedcba9876543210 FEDCBA9876543210");
  EXPECT_EQ(replay::format_w(L"%I64d|%I32d|%lld", big, -5, big), L"-1234567890123|-5|-1234567890123");
  // %ld and %lu take 32-bit values, as LONG and DWORD are.
  std::int32_t l = -7;
  std::uint32_t dw = 0xFFFFFFFFu;
  EXPECT_EQ(replay::format("%ld %lu 0x%08lx %08X", l, dw, dw, 0xABu), "-7 4294967295 0xffffffff 000000AB");
  EXPECT_EQ(replay::format("%Iu %zu %hd %hhu", size_t{42}, size_t{7}, 70000, 257), "42 7 4464 1");
  EXPECT_EQ(replay::format("%*d|%-*d|%.*f", 4, 1, 3, 2, 2, 3.14159), "   1|2  |3.14");
}

TEST(Format, OtherConversions) {
  EXPECT_EQ(replay::format("%.4d/%.2d %c %5.1f %e %%", 2024, 3, 'z', 2.25, 1.0), "2024/03 z   2.2 1.000000e+00 %");
  EXPECT_EQ(replay::format("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234");
  EXPECT_EQ(replay::format("100%"), "100%");  // a format ending inside a conversion keeps it
  EXPECT_EQ(replay::format("%y"), "%y");       // unknown conversion: copied, no argument taken
  EXPECT_EQ(replay::format("%i", 0x7FFFFFFF), "2147483647");
}

}  // namespace
