// FindFirstFile / FindNextFile over folders of the machine.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/testing/test_machine.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The fixture lays out C:\Logs with five-byte files in mixed case, a plain folder, a dot folder
// and a directory symlink whose target lies outside the drive. This lets the tests check matching,
// ordering, and that a link is reported rather than followed.
class Find : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    const fs::path d = drive_c() / "Logs";
    fs::create_directories(d / "Sub");
    fs::create_directories(d / ".hidden");
    // Mixed case lets the tests show that matching ignores case while each name keeps its own case
    // in the results.
    for (const char* f : {"b.log.txt", "A.LOG.TXT", "readme", "c.log", "Language_en.xml"})
      std::ofstream(d / f) << "12345";
    outside_ = machine_root() / "outside";
    fs::create_directories(outside_);
    std::ofstream(outside_ / "victim.txt") << "x";
    // The link's target holds victim.txt, but listing C:\Logs only reports the link entry itself.
    fs::create_directory_symlink(outside_, d / "link");
  }

  // name -> attributes, in the order returned
  static std::vector<std::pair<std::wstring, DWORD>> list(const wchar_t* pattern) {
    std::vector<std::pair<std::wstring, DWORD>> out;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.emplace_back(data.cFileName, data.dwFileAttributes);
    while (FindNextFileW(h, &data));
    // The loop ends only when FindNextFileW fails. This check makes any failure other than running
    // out of entries fail the test.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return out;
  }
  static std::vector<std::wstring> names(const wchar_t* pattern) {
    std::vector<std::wstring> out;
    for (auto& [name, attributes] : list(pattern)) out.push_back(name);
    return out;
  }

  fs::path outside_;
};

TEST_F(Find, PatternsAreCaseInsensitiveAndDotsComeFirst) {
  using v = std::vector<std::wstring>;
  // "." and ".." come first, then the rest sorted without regard to case. That is why "A.LOG.TXT"
  // comes before "b.log.txt" and "Sub" comes after "readme".
  EXPECT_EQ(names(L"C:\\Logs\\*"), (v{L".", L"..", L".hidden", L"A.LOG.TXT", L"b.log.txt", L"c.log", L"Language_en.xml",
                                      L"link", L"readme", L"Sub"}));
  // "*.*" also matches names that have no dot, such as "readme" and "Sub".
  EXPECT_EQ(names(L"C:\\Logs\\*.*"), names(L"C:\\Logs\\*"));
  EXPECT_EQ(names(L"c:\\logs\\*.log.txt"), (v{L"A.LOG.TXT", L"b.log.txt"}));
  EXPECT_EQ(names(L"C:\\LOGS\\language_*.XML"), (v{L"Language_en.xml"}));
  // "?" stands for exactly one character, so "c.log" matches and no longer name does.
  EXPECT_EQ(names(L"C:\\Logs\\?.log"), (v{L"c.log"}));
  // "readme.*" matches "readme", which has no extension at all.
  EXPECT_EQ(names(L"C:\\Logs\\readme.*"), (v{L"readme"}));
  EXPECT_EQ(names(L"C:\\Logs\\README"), (v{L"readme"}));
  // No "." or ".." in a drive's root.
  for (const auto& name : names(L"C:\\*")) EXPECT_NE(name.substr(0, 1), L".");
}

TEST_F(Find, AttributesAndLinksAreNotFollowed) {
  std::map<std::wstring, DWORD> attributes;
  for (auto& [name, a] : list(L"C:\\Logs\\*")) attributes[name] = a;
  EXPECT_EQ(attributes[L"."], FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(attributes[L"Sub"], FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(attributes[L"readme"], FILE_ATTRIBUTE_NORMAL);
  // The link shows its own attributes, directory plus reparse point, not those of its target.
  EXPECT_EQ(attributes[L"link"], FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(L"C:\\Logs\\readme", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Every file was written as "12345", so the size is 5 and its high part is 0.
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(h);
}

TEST_F(Find, NarrowFormAndErrors) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("C:\\Logs\\*.log", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "c.log");
  EXPECT_FALSE(FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  // Once a handle is closed, closing it again fails.
  EXPECT_FALSE(FindClose(h));

  EXPECT_EQ(FindFirstFileA("C:\\Logs\\*.none", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("C:\\NoSuch\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A file used as a folder in the path fails like a missing folder. An existing folder with no
  // match gives ERROR_FILE_NOT_FOUND instead.
  EXPECT_EQ(FindFirstFileA("C:\\Logs\\readme\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
