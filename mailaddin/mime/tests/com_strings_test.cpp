// COM strings: lengths kept (embedded zeros too), null read as empty, and code-page round trips.
#include "mailaddin/mime/com_strings.h"

#include <gtest/gtest.h>
#include <windows.h>

TEST(com_strings, keep_length_and_convert_through_code_pages) {
  const std::wstring text(L"a\0b\u00e9", 4);
  BSTR b = replay::com::to_bstr(text);
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(replay::com::from_bstr(b), text);
  EXPECT_EQ(replay::com::from_bstr(b, CP_UTF8), std::string("a\0b\xc3\xa9", 5));
  SysFreeString(b);
  EXPECT_EQ(replay::com::from_bstr(nullptr), L"");
  b = replay::com::to_bstr(std::string("caf\xe9"), 1252);
  EXPECT_EQ(replay::com::from_bstr(b), L"caf\u00e9");
  SysFreeString(b);
}
