// SHGetFolderPathW: the machine's folders, and failures for missing folders and unknown ids.
#include <gtest/gtest.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>
#include <shlobj.h>

#include <filesystem>
#include <string>

class known_folders : public platform::testing::machine_test {};

TEST_F(known_folders, answers_the_machines_folders) {
  // The expected paths are built from the user name as windows_name gives it.
  const std::wstring user = platform::paths::windows_name(platform::machine::user_name());
  const struct {
    int csidl;
    std::wstring path;
  } cases[] = {
      {CSIDL_DESKTOP, L"C:\\Users\\" + user + L"\\Desktop"},
      {CSIDL_APPDATA, L"C:\\Users\\" + user + L"\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, L"C:\\Users\\" + user + L"\\AppData\\Local"},
      {CSIDL_COMMON_APPDATA, L"C:\\ProgramData"},
      {CSIDL_PROGRAM_FILES, L"C:\\Program Files"},
      {CSIDL_PROGRAM_FILES_COMMON, L"C:\\Program Files\\Common Files"},
  };
  for (const auto& c : cases) {
    // The buffer starts non-empty, so a call that left it untouched would fail the comparison.
    WCHAR path[MAX_PATH] = L"garbage";
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << c.csidl;
    EXPECT_EQ(std::wstring(path), c.path);
  }
}

TEST_F(known_folders, missing_folder_and_bad_arguments_fail) {
  // With the Roaming folder removed, only CSIDL_APPDATA should fail; CSIDL_COMMON_APPDATA still
  // answers.
  std::filesystem::remove_all(drive_c() / "Users" / platform::machine::user_name() / "AppData" / "Roaming");
  WCHAR path[MAX_PATH];
  // Only FAILED is checked here, not a specific error code.
  EXPECT_TRUE(FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path)));
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
  // Both an unknown folder id and a null output buffer give E_INVALIDARG.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7777, nullptr, 0, path), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
}
