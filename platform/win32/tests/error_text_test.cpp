// The system's error texts through FormatMessage.
#include <errhandlingapi.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

// FROM_SYSTEM reads the system's message table, and IGNORE_INSERTS leaves %n placeholders as
// written, so texts can be fetched without arguments.
constexpr DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// Language 0 lets FormatMessage choose the language. n is the count of chars written, which is 0
// on failure, so a failed lookup yields an empty string.
std::string text_of(DWORD code, DWORD language = 0) {
  char buffer[512];
  const DWORD n = FormatMessageA(system_flags, nullptr, code, language, buffer, sizeof(buffer), nullptr);
  return std::string(buffer, n);
}

// Every code winerror.h defines, read from the header itself: a code added there without a text fails here.
TEST(FormatMessage, EveryCodeOfTheHeaderHasAnEnglishLine) {
  std::ifstream header(WINERROR_H_PATH);
  ASSERT_TRUE(header) << WINERROR_H_PATH;
  // Matches lines of the form "#define NAME value" with an L suffix, where value is hex or decimal
  // and is optionally wrapped in static_cast<HRESULT>(.
  const std::regex code_line(R"(^#define\s+(\w+)\s+(?:static_cast<HRESULT>\()?(0x[0-9A-Fa-f]+|\d+)L)");
  int seen = 0;
  for (std::string line; std::getline(header, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, code_line)) continue;
    const std::string name = m[1];
    if (name == "S_OK" || name == "S_FALSE") continue;  // success codes share their values with 0 and 1
    // Base 0 lets stoul read both the 0x hex form and plain decimal.
    const auto code = static_cast<DWORD>(std::stoul(m[2], nullptr, 0));
    const std::string text = text_of(code);
    ++seen;
    ASSERT_GT(text.size(), 3u) << name;
    // Each text must end in a period and CR LF and carry no insert placeholder.
    EXPECT_EQ(text.substr(text.size() - 3), ".\r\n") << name;
    EXPECT_EQ(text.find('%'), std::string::npos) << name;
  }
  // Keeps the test from passing when the regex matches nothing in the header.
  EXPECT_GT(seen, 60);
}

TEST(FormatMessage, KnownTextsLanguagesAndHresults) {
  EXPECT_EQ(text_of(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(text_of(ERROR_ACCESS_DENIED, LANG_USER_DEFAULT), "Access is denied.\r\n");
  EXPECT_EQ(text_of(ERROR_ACCESS_DENIED, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), "Access is denied.\r\n");
  // An HRESULT built from a Win32 code yields the same text as the bare Win32 code.
  EXPECT_EQ(text_of(static_cast<DWORD>(E_ACCESSDENIED)), text_of(ERROR_ACCESS_DENIED));
  EXPECT_EQ(text_of(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))), text_of(ERROR_PATH_NOT_FOUND));

  SetLastError(0);
  // A language the table lacks gives empty text and ERROR_RESOURCE_LANG_NOT_FOUND, not a fallback
  // to English.
  EXPECT_EQ(text_of(ERROR_ACCESS_DENIED, MAKELANGID(0x07, SUBLANG_DEFAULT)), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
  EXPECT_EQ(text_of(0xDEAD), "");
  // An undefined code fails with ERROR_MR_MID_NOT_FOUND.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(text_of(0x80040200), "");
}

TEST(FormatMessage, BuffersWideAndAllocated) {
  wchar_t wide[64];
  const DWORD n = FormatMessageW(system_flags, nullptr, ERROR_DIR_NOT_EMPTY, 0, wide, 64, nullptr);
  EXPECT_EQ(std::wstring(wide, n), L"The directory is not empty.\r\n");
  // The returned count excludes the terminating zero, which is still written after the text.
  EXPECT_EQ(wide[n], L'\0');

  char small[8];
  SetLastError(0);
  // "Access is denied.\r\n" is 19 chars plus a zero, so an 8-char buffer fails with
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(FormatMessageA(system_flags, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof(small), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  LPWSTR allocated = nullptr;
  // With ALLOCATE_BUFFER the buffer argument is the address of a pointer that receives a
  // LocalAlloc'd block, so the size argument can be 0. LocalFree returns null on success.
  const DWORD m = FormatMessageW(system_flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED,
                                 LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::wstring(allocated, m), L"Access is denied.\r\n");
  EXPECT_EQ(LocalFree(allocated), nullptr);

  // FROM_STRING is refused here with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, small, sizeof(small), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
