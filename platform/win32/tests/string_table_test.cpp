// String tables attached to binaries and LoadStringW.
#include <gtest/gtest.h>
#include <platform/string_table.h>
#include <platform/testing/test_machine.h>
#include <platform/version_block.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

class string_table : public platform::testing::machine_test {};

// This test program carries tests/test.strings, attached by the build.
TEST_F(string_table, loads_the_executables_strings) {
  WCHAR buffer[260];
  // The return value is the length without the terminator: 8 for the 8-character string.
  EXPECT_EQ(LoadStringW(nullptr, 2001, buffer, 260), 8);
  EXPECT_EQ(std::wstring(buffer), L"Corvanel");
  EXPECT_EQ(LoadStringW(nullptr, 2002, buffer, 260), 21);
  EXPECT_EQ(std::wstring(buffer), L"Corvanel Helvanto qel");
  // Id 8's value is 10 characters: the space, '=', space and all the non-ASCII characters each
  // count as one.
  EXPECT_EQ(LoadStringW(nullptr, 8, buffer, 260), 10);
  EXPECT_EQ(std::wstring(buffer), L"Gr\u00fc\u00dfe = \u65e5\u672c") << "the value keeps its '=' and is UTF-8";
  // The backslash sequence is kept literally, so the 26 counts its six characters one by one.
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 260), 26);
  EXPECT_EQ(std::wstring(buffer), L"caf\\u00e9 stays as written") << "no escapes";
}

TEST_F(string_table, cuts_to_the_buffer_and_reports_missing_ids) {
  WCHAR buffer[6] = L"xxxxx";
  // Six elements leave room for 5 characters and the terminator, so the string is cut to "Corva"
  // and 5 is returned.
  EXPECT_EQ(LoadStringW(nullptr, 2001, buffer, 6), 5);
  EXPECT_EQ(std::wstring(buffer), L"Corva");
  // A missing id answers 0, sets the error and still empties the buffer, as the next two checks
  // show.
  EXPECT_EQ(LoadStringW(nullptr, 2003, buffer, 6), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(buffer[0], L'\0');
  // A null buffer or a zero size both answer 0. The error is checked only after the zero size.
  EXPECT_EQ(LoadStringW(nullptr, 2001, nullptr, 6), 0);
  EXPECT_EQ(LoadStringW(nullptr, 2001, buffer, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(string_table, found_behind_other_blocks_and_missing_without_one) {
  const std::wstring file = L"C:\\Program Files\\x.dll";
  {
    // The file has a trailing ;winstr: line that the reader rejects, so no table is found.
    std::ofstream(drive_c() / "Program Files" / "x.dll") << "\x7f"
                                                            "ELF binary bytes\n;winstr:zz\n";
  }
  EXPECT_FALSE(platform::read_string_table(file));
  // The text mixes CRLF and LF endings. Lines starting with ';', blank lines and a line without
  // '=' are skipped, the value keeps everything after the first '=', and the later 1=uno replaces
  // 1=one, leaving two entries.
  ASSERT_TRUE(platform::attach_string_table(file, "1=one\r\n;2=comment\n\n3=three=3\nbad line\n1=uno"));
  { std::ofstream(drive_c() / "Program Files" / "x.dll", std::ios::app) << "[040904B0]\nA=b\n;winver:0000000E\n"; }
  const auto table = platform::read_string_table(file);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(table->at(1), L"uno");
  EXPECT_EQ(table->at(3), L"three=3");
  EXPECT_FALSE(platform::read_string_table(L"C:\\Program Files\\missing.dll"));
  // A missing file sets ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// A binary carries its version block and its string table, in whichever order the build appended them.
TEST_F(string_table, lives_beside_a_version_block) {
  // Both orders are tried. std::ios::trunc restarts the file each time so the two runs don't add
  // up.
  for (bool table_first : {true, false}) {
    SCOPED_TRACE(table_first);
    const std::wstring file = L"C:\\Program Files\\both.dll";
    { std::ofstream(drive_c() / "Program Files" / "both.dll", std::ios::trunc) << "binary"; }
    if (table_first) {
      ASSERT_TRUE(platform::attach_string_table(file, "2001=Corvanel\n"));
    }
    ASSERT_TRUE(platform::attach_version_block(file, "FileVersion=1.2.3.4\n"));
    if (!table_first) {
      ASSERT_TRUE(platform::attach_string_table(file, "2001=Corvanel\n"));
    }
    const auto table = platform::read_string_table(file);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at(2001), L"Corvanel");
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  }
}
