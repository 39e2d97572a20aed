// The mapping between Windows paths of the machine and host paths.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::paths::device;
using platform::paths::to_host;

class Paths : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    SetCurrentDirectoryW(L"C:\\");
  }
};

TEST_F(Paths, DriveLetterSeparatorsDotsAndMissingComponents) {
  fs::create_directories(drive_c() / "ProgramData" / "Corvanel");
  const fs::path c = machine_root() / "dosdevices" / "c:";
  struct row {
    const wchar_t* windows;
    const wchar_t* full;
    fs::path host;
  };
  const row rows[] = {
      {L"C:\\ProgramData\\Corvanel\\product.cfg", L"C:\\ProgramData\\Corvanel\\product.cfg",
       c / "ProgramData/Corvanel/product.cfg"},
      {L"c:/programdata/CORVANEL/x", L"C:\\programdata\\CORVANEL\\x", c / "ProgramData/Corvanel/x"},
      {L"C:\\a\\..\\..\\..\\ProgramData\\.\\x", L"C:\\ProgramData\\x", c / "ProgramData/x"},
      {L"C:\\Missing\\Deeper\\File.TXT", L"C:\\Missing\\Deeper\\File.TXT", c / "Missing/Deeper/File.TXT"},
      {L"C:\\ProgramData\\name. . ", L"C:\\ProgramData\\name", c / "ProgramData/name"},
      {L"\\\\?\\C:\\ProgramData", L"C:\\ProgramData", c / "ProgramData"},
      {L"C:\\", L"C:\\", c},
  };
  for (const auto& r : rows) {
    const auto m = to_host(r.windows);
    ASSERT_EQ(m.error, 0u) << r.windows;
    EXPECT_EQ(m.windows, r.full) << r.windows;
    EXPECT_EQ(m.host, r.host) << r.windows;
    EXPECT_EQ(m.dev, device::none);
  }
}

// When several entries match without regard to case, the exact spelling wins; otherwise the first
// in byte order wins. "One" matches none exactly, and "ONE" (0x4F) sorts before "oNe" and "one"
// (0x6F).
TEST_F(Paths, CaseInsensitiveMatchPrefersExactThenFirstInByteOrder) {
  fs::create_directories(drive_c() / "Data" / "one");
  fs::create_directories(drive_c() / "Data" / "ONE");
  fs::create_directories(drive_c() / "Data" / "oNe");
  const fs::path data = machine_root() / "dosdevices/c:/Data";
  EXPECT_EQ(to_host(L"C:\\data\\oNe").host, data / "oNe");
  EXPECT_EQ(to_host(L"C:\\data\\One").host, data / "ONE");  // "ONE" < "oNe" < "one" in byte order
  // Before any matching folder exists, the name is kept as given, encoded in UTF-8. Once é exists,
  // É folds onto it.
  EXPECT_EQ(to_host(L"C:\\DATA\\\u00C9t\u00C9").host, data / "\xc3\x89t\xc3\x89");
  fs::create_directories(drive_c() / "Data" / "\xc3\xa9t\xc3\xa9");  // "été"
  EXPECT_EQ(to_host(L"C:\\DATA\\\u00C9T\u00C9").host, data / "\xc3\xa9t\xc3\xa9");
}

TEST_F(Paths, RelativePathsUseTheCurrentDirectory) {
  fs::create_directories(drive_c() / "Work" / "Sub");
  ASSERT_TRUE(SetCurrentDirectoryW(L"c:\\work"));
  wchar_t buffer[MAX_PATH];
  // The directory keeps the spelling given, with only the drive letter upper-cased; 7 is its
  // length without the terminator.
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 7u);
  EXPECT_STREQ(buffer, L"C:\\work");
  EXPECT_EQ(to_host(L"sub\\f").windows, L"C:\\work\\sub\\f");
  EXPECT_EQ(to_host(L"sub\\f").host, machine_root() / "dosdevices/c:/Work/Sub/f");
  EXPECT_EQ(to_host(L"..\\x").windows, L"C:\\x");
  EXPECT_EQ(to_host(L"\\x").windows, L"C:\\x");
  // A drive-relative path such as "C:x" resolves against the current directory of that drive.
  EXPECT_EQ(to_host(L"C:x").windows, L"C:\\work\\x");
  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\Nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // With a buffer that is too small, the call returns the size needed including the terminator: 7
  // + 1 = 8.
  EXPECT_EQ(GetCurrentDirectoryW(3, buffer), 8u);  // too small: the size needed
}

// UNC, device-namespace and pipe paths are bad path names. An unknown drive, or a folder step
// through a device name, is path not found. A colon, star or bar inside a name is an invalid name.
TEST_F(Paths, BadPathsFailWithTheirWindowsCodes) {
  struct row {
    const wchar_t* windows;
    DWORD error;
  };
  const row rows[] = {
      {L"", ERROR_PATH_NOT_FOUND},
      {L"\\\\server\\share\\f", ERROR_BAD_PATHNAME},
      {L"//server/share", ERROR_BAD_PATHNAME},
      {L"\\\\?\\UNC\\server\\share", ERROR_BAD_PATHNAME},
      {L"\\\\.\\pipe\\x", ERROR_BAD_PATHNAME},
      {L"Q:\\no-such-drive", ERROR_PATH_NOT_FOUND},
      {L"C:\\a:b", ERROR_INVALID_NAME},
      {L"C:\\a*b", ERROR_INVALID_NAME},
      {L"C:\\a|b", ERROR_INVALID_NAME},
      {L"C:\\nul\\x", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& r : rows) EXPECT_EQ(to_host(r.windows).error, r.error) << r.windows;
  // The second argument admits wildcards, so a pattern maps without error.
  EXPECT_EQ(to_host(L"C:\\dir\\*.txt", true).error, 0u);
}

// A reserved name matches by its base name, whatever its extension, case or trailing blanks, in
// any folder or as a relative name. It never yields a host path, and look-alikes such as com0,
// nulx and lpt10 stay ordinary files.
TEST_F(Paths, DeviceNamesNeverReachAHostFile) {
  for (const wchar_t* name : {L"C:\\nul", L"C:\\Temp\\NUL.txt", L"nul", L"C:\\x\\Nul .log"}) {
    const auto m = to_host(name);
    EXPECT_EQ(m.error, 0u) << name;
    EXPECT_EQ(m.dev, device::null) << name;
    EXPECT_TRUE(m.host.empty()) << name;
  }
  for (const wchar_t* name : {L"C:\\con", L"C:\\aux.txt", L"C:\\COM1", L"C:\\lpt9.dat", L"prn"}) {
    const auto m = to_host(name);
    EXPECT_EQ(m.dev, device::other) << name;
    EXPECT_TRUE(m.host.empty()) << name;
  }
  for (const wchar_t* name : {L"C:\\com0", L"C:\\console", L"C:\\nulx", L"C:\\lpt10"})
    EXPECT_EQ(to_host(name).dev, device::none) << name;

  // Through the file functions: NUL is a sink, the others refuse, and no host file ever appears.
  HANDLE h = CreateFileW(L"C:\\Windows\\nul", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  char buffer[4];
  EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &n, nullptr));
  // NUL takes every byte written and reads as end of file.
  EXPECT_EQ(n, 0u);
  CloseHandle(h);
  EXPECT_EQ(CreateFileA("C:\\con", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\aux", nullptr));
  EXPECT_FALSE(DeleteFileW(L"C:\\nul"));
  // The walk over drive C shows that none of the calls above created a file with a reserved name.
  for (const auto& entry : fs::recursive_directory_iterator(drive_c())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(platform::paths::is_reserved_device_name(std::wstring(name.begin(), name.end()))) << entry.path();
  }
}

// A host path maps back through the drive link whose target holds it, so media/docs becomes
// E:\docs through the e: link. A path outside every drive lands on Z:, which maps back through
// dosdevices/z:.
TEST_F(Paths, HostPathsMapBackThroughTheLongestDriveLink) {
  fs::create_directories(drive_c() / "Program Files" / "Corvanel");
  const fs::path removable = machine_root() / "media";
  fs::create_directories(removable / "docs");
  fs::create_directory_symlink(removable, machine_root() / "dosdevices" / "e:");

  EXPECT_EQ(platform::paths::to_windows(drive_c() / "Program Files/Corvanel/dnproTray.exe"),
            L"C:\\Program Files\\Corvanel\\dnproTray.exe");
  EXPECT_EQ(platform::paths::to_windows(drive_c()), L"C:\\");
  EXPECT_EQ(platform::paths::to_windows(removable / "docs"), L"E:\\docs");
  // Anything else is on Z:, the host's root.
  const fs::path elsewhere = fs::canonical(machine_root()).parent_path();
  const auto z = platform::paths::to_windows(elsewhere / "x.txt");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->substr(0, 3), L"Z:\\");
  EXPECT_EQ(to_host(*z).host, machine_root() / "dosdevices/z:" / elsewhere.relative_path() / "x.txt");
}

TEST_F(Paths, FullPathName) {
  wchar_t buffer[MAX_PATH];
  LPWSTR file_part = nullptr;
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Windows"));
  // The result length excludes the terminator (13 for C:\Temp\a.txt), and file_part points at the
  // last component.
  EXPECT_EQ(GetFullPathNameW(L"..\\Temp\\.\\a.txt", MAX_PATH, buffer, &file_part), 13u);
  EXPECT_STREQ(buffer, L"C:\\Temp\\a.txt");
  EXPECT_STREQ(file_part, L"a.txt");
  EXPECT_EQ(GetFullPathNameW(L"d:\\x\\", MAX_PATH, buffer, &file_part), 5u);
  EXPECT_STREQ(buffer, L"D:\\x\\");
  // When the path ends in a backslash, there is no file part, so file_part is null.
  EXPECT_EQ(file_part, nullptr);
  // With a buffer that is too small, the call returns the size needed including the terminator: 6
  // + 1 = 7.
  EXPECT_EQ(GetFullPathNameW(L"C:\\abc", 4, buffer, nullptr), 7u);
}

}  // namespace
