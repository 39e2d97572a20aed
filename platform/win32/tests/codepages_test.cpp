/*
 * Checks the code-page layer through the Win32 conversion calls: each page of the table from
 * codepages.h, code-page info, the ANSI page chosen by the MACHINE_ACP variable, size queries,
 * argument and flag checks, default characters and invalid input. Two helpers wrap the usual
 * two-call pattern, asking for the size with no buffer and then filling a buffer of exactly that
 * size, and turn a failed size query into error text so a mismatch shows the error code. The
 * ANSI-page test sets and unsets that environment variable, and leaves it unset before it ends.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "codepages.h"

namespace {

// The input length is passed explicitly, so no NUL is counted or written; used and def go to both
// calls, so the caller sees the fill call's report.
std::string narrow_of(UINT cp, const std::wstring& text, BOOL* used = nullptr, const char* def = nullptr) {
  int size = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, def, used);
  // A zero size counts as failure; callers compare against the resulting "<error N>" text.
  if (size == 0) return "<error " + std::to_string(GetLastError()) + ">";
  std::string out(static_cast<size_t>(size), '\0');
  // The fill must write exactly the size the query gave.
  EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), size, def, used),
            size);
  return out;
}

// The flags go to both calls, so MB_ERR_INVALID_CHARS can already fail the size query and yield
// the error text.
std::wstring wide_of(UINT cp, const std::string& text, DWORD flags = 0) {
  int size = MultiByteToWideChar(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size == 0) return L"<error " + std::to_wstring(GetLastError()) + L">";
  std::wstring out(static_cast<size_t>(size), L'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, flags, text.data(), static_cast<int>(text.size()), out.data(), size), size);
  return out;
}

TEST(CodePages, EveryTableEntryConverts) {
  unsigned count = 0;
  const platform::win32::codepage_entry* table = platform::win32::codepage_table(count);
  ASSERT_GT(count, 50u);
  for (unsigned i = 0; i < count; ++i) {
    CPINFO info{};
    ASSERT_TRUE(GetCPInfo(table[i].number, &info)) << table[i].number;
    EXPECT_EQ(info.MaxCharSize, table[i].max_char_size);
    if (i > 0) {
      // Numbers must strictly increase, so a duplicated page fails here as well.
      EXPECT_LT(table[i - 1].number, table[i].number) << "the table must stay sorted";
    }
    // Every page holds the digit 7 and gives it back.
    EXPECT_EQ(wide_of(table[i].number, narrow_of(table[i].number, L"7")), L"7") << table[i].number;
  }
}

TEST(CodePages, CpInfo) {
  CPINFO info{};
  ASSERT_TRUE(GetCPInfo(1252, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.DefaultChar[0], '?');
  ASSERT_TRUE(GetCPInfo(CP_UTF8, &info));
  EXPECT_EQ(info.MaxCharSize, 4u);
  ASSERT_TRUE(GetCPInfo(37, &info));  // EBCDIC: the question mark is 0x6F
  EXPECT_EQ(info.DefaultChar[0], 0x6F);
  ASSERT_TRUE(GetCPInfo(932, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  SetLastError(0);
  // Cleared first so the error checked below can only come from this call.
  EXPECT_FALSE(GetCPInfo(12345, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetCPInfo(52936, &info));  // HZ: glibc cannot convert it
  EXPECT_FALSE(GetCPInfo(1252, nullptr));
}

TEST(CodePages, AnsiCodePageFromTheMachine) {
  // With the variable unset the defaults are 1252 for ANSI and 437 for OEM.
  unsetenv("MACHINE_ACP");
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  setenv("MACHINE_ACP", "1251", 1);
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(narrow_of(CP_ACP, L"\x0416"), "\xc6");  // Cyrillic Zhe in 1251
  // An unknown page, a non-number, an empty value, trailing text or a refused page each make
  // GetACP fall back to 1252 rather than fail.
  for (const char* bad : {"12345", "abc", "", "1251x", "65000"}) {
    setenv("MACHINE_ACP", bad, 1);
    EXPECT_EQ(GetACP(), 1252u) << bad;
  }
  // Unset again so the OEM check and later tests see the defaults.
  unsetenv("MACHINE_ACP");
  EXPECT_EQ(narrow_of(CP_OEMCP, L"\x2591"), "\xb0");  // light shade in 437
}

TEST(CodePages, SizeQueryAndBufferTooSmall) {
  const wchar_t* text = L"h\xe9llo";
  // Worked: five characters with é taking two UTF-8 bytes make 6, and length -1 adds the NUL for
  // 7.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 7);  // with the NUL
  char small[3];
  SetLastError(0);
  // Three bytes are too few, so the call returns 0 and writes nothing usable.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char exact[7];
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, exact, 7, nullptr, nullptr), 7);
  EXPECT_STREQ(exact, "h\xc3\xa9llo");

  // With -1, the three bytes and the NUL give 4.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab\xe9", -1, nullptr, 0), 4);
  wchar_t wsmall[2];
  // Length 3 needs three wide characters, more than the buffer of 2.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab\xe9", 3, wsmall, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  wchar_t wexact[4];
  ASSERT_EQ(MultiByteToWideChar(1252, 0, "ab\xe9", -1, wexact, 4), 4);
  EXPECT_EQ(std::wstring(wexact), L"ab\xe9");
}

TEST(CodePages, BadArguments) {
  char out[8];
  wchar_t wout[8];
  BOOL used = FALSE;
  struct row {
    std::function<int()> call;
    DWORD error;
  };
  // Rows: unknown page, zero length, null input, null output with a size, UTF-8 given a used flag
  // or a default character, flags the call does not take, and MB_ERR_INVALID_CHARS on pages that
  // refuse it.
  const row rows[] = {
      {[&] { return WideCharToMultiByte(12345, 0, L"a", 1, out, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(1252, 0, L"a", 0, out, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(1252, 0, nullptr, 1, out, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(1252, 0, L"a", 1, nullptr, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, out, 8, nullptr, &used); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, out, 8, "?", nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, L"a", 1, out, 8, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {[&] { return WideCharToMultiByte(1252, 0x1, L"a", 1, out, 8, nullptr, nullptr); }, ERROR_INVALID_FLAGS},
      {[&] { return MultiByteToWideChar(12345, 0, "a", 1, wout, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(1252, 0, "a", 0, wout, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(1252, 0, nullptr, 1, wout, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(1252, 0, "a", 1, nullptr, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(1252, 0x1, "a", 1, wout, 8); }, ERROR_INVALID_FLAGS},
      {[&] { return MultiByteToWideChar(CP_UTF7, MB_ERR_INVALID_CHARS, "a", 1, wout, 8); }, ERROR_INVALID_FLAGS},
      {[&] { return MultiByteToWideChar(50221, MB_ERR_INVALID_CHARS, "a", 1, wout, 8); }, ERROR_INVALID_FLAGS},
  };
  int i = 0;
  for (const row& r : rows) {
    // Cleared before each call, so a row passes only if its own call sets the error.
    SetLastError(0);
    EXPECT_EQ(r.call(), 0) << "row " << i;
    EXPECT_EQ(GetLastError(), r.error) << "row " << i;
    ++i;
  }
  // UTF-8 and GB18030 do take MB_ERR_INVALID_CHARS.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a", 1, wout, 8), 1);
  EXPECT_EQ(MultiByteToWideChar(54936, MB_ERR_INVALID_CHARS, "a", 1, wout, 8), 1);
}

TEST(CodePages, DefaultCharacterWithoutBestFit) {
  BOOL used = FALSE;
  // U+0100 has no place in 1252: no best-fit "A", the default character, reported as used.
  EXPECT_EQ(narrow_of(1252, L"x\x0100y", &used), "x?y");
  EXPECT_TRUE(used);
  // Set to TRUE first to show that a conversion without substitution clears it: é stays 0xE9 and
  // the euro sign becomes 0x80.
  used = TRUE;
  EXPECT_EQ(narrow_of(1252, L"x\xe9\x20ac", &used), "x\xe9\x80");
  EXPECT_FALSE(used);
  // A caller's default character replaces the page's own question mark.
  EXPECT_EQ(narrow_of(1252, L"\x0100", &used, "*"), "*");
  EXPECT_TRUE(used);
  // WC_NO_BEST_FIT_CHARS changes nothing here.
  char out[4];
  used = FALSE;
  ASSERT_EQ(WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, L"\x0100", 1, out, 4, nullptr, &used), 1);
  EXPECT_EQ(out[0], '?');
  EXPECT_TRUE(used);
  // Stateful pages return to their initial state before the default character.
  EXPECT_EQ(narrow_of(50221, L"\x65e5\x0100"), "\x1b$BF|\x1b(B?");
}

TEST(CodePages, The1252ControlBytesRoundTrip) {
  // Five bytes that 1252 leaves undefined map to the code points of the same value and back, even
  // with MB_ERR_INVALID_CHARS, and count as no substitution.
  const std::string bytes = "\x81\x8d\x8f\x90\x9d";
  std::wstring wide = wide_of(1252, bytes, MB_ERR_INVALID_CHARS);
  EXPECT_EQ(wide, L"\x81\x8d\x8f\x90\x9d");
  BOOL used = TRUE;
  EXPECT_EQ(narrow_of(1252, wide, &used), bytes);
  EXPECT_FALSE(used);
}

TEST(CodePages, InvalidInputStrictAndLenient) {
  struct row {
    const char* bytes;
    std::wstring lenient;
  };
  // One U+FFFD per maximal invalid part, as Windows does.
  const row rows[] = {
      {"a\xff" "b", L"a\xfffd" L"b"},
      {"\xe2\x82" "a", L"\xfffd" L"a"},
      {"\xc0\xaf", L"\xfffd\xfffd"},          // overlong
      {"\xed\xa0\x80", L"\xfffd\xfffd\xfffd"},  // encoded surrogate
      {"\xf4\x90\x80\x80", L"\xfffd\xfffd\xfffd\xfffd"},
      {"ok\xf0\x9f\x98", L"ok\xfffd"},          // cut short at the end
  };
  // The lenient conversion replaces bad parts; the strict one fails already at the size query,
  // with length -1 also counting the NUL.
  for (const row& r : rows) {
    EXPECT_EQ(wide_of(CP_UTF8, r.bytes), r.lenient) << r.bytes;
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, r.bytes, -1, nullptr, 0), 0) << r.bytes;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  // A double-byte page: a lead byte without its trail byte.
  EXPECT_EQ(wide_of(932, "a\x82", MB_ERR_INVALID_CHARS), L"<error 1113>");
  EXPECT_EQ(wide_of(932, "a\x82"), L"a\xfffd");
  // A complete lead and trail byte pair converts to one character.
  EXPECT_EQ(wide_of(932, "\x82\xa0"), L"\x3042");
  // Invalid wide text (a lone surrogate) becomes U+FFFD in UTF-8, the default character elsewhere.
  EXPECT_EQ(narrow_of(CP_UTF8, std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
  EXPECT_EQ(narrow_of(1252, std::wstring(1, static_cast<wchar_t>(0xD800))), "?");
}

TEST(CodePages, Utf7AndLongText) {
  EXPECT_EQ(narrow_of(CP_UTF7, L"a\xe9"), "a+AOk-");
  EXPECT_EQ(wide_of(CP_UTF7, "a+AOk-"), L"a\xe9");
  // Worked: 100000 euro signs take three UTF-8 bytes each, giving 300000, and in 1252 each becomes
  // the single byte 0x80.
  std::wstring long_text(100000, L'\x20ac');
  std::string utf8 = narrow_of(CP_UTF8, long_text);
  EXPECT_EQ(utf8.size(), 300000u);
  // Both round trips must give back the original text.
  EXPECT_EQ(wide_of(CP_UTF8, utf8), long_text);
  std::string cp1252 = narrow_of(1252, long_text);
  EXPECT_EQ(cp1252, std::string(100000, '\x80'));
  EXPECT_EQ(wide_of(1252, cp1252), long_text);
}

}  // namespace
