// Version blocks: attached by the build (the test helper program carries one) or by a test, read through
// GetFileVersionInfoW and VerQueryValueW.
#include <errhandlingapi.h>
#include <platform/testing/planted_fifo.h>
#include <platform/testing/test_machine.h>
#include <platform/version_block.h>
#include <winerror.h>
#include <winver.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {
namespace fs = std::filesystem;

class VersionInfo : public platform::testing::machine_test {
 protected:
  std::vector<unsigned char> block_of(const wchar_t* path) {
    // The handle starts at 7 so the check shows the call really writes 0. An empty vector stands
    // for a file without a block.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    EXPECT_EQ(handle, 0u);
    if (!size) return {};
    std::vector<unsigned char> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
    return block;
  }

  std::wstring string_of(const std::vector<unsigned char>& block, const wchar_t* sub) {
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), sub, &p, &len)) return L"<none>";
    return std::wstring(static_cast<const wchar_t*>(p), len - 1);
  }
};

TEST_F(VersionInfo, TheBuildAttachesTheBlockAndTheBinaryStillRuns) {
  fs::copy_file(PRINT_ARGS_PATH, drive_c() / "Windows" / "printer.exe");
  // The directory was created as "Windows", so the upper-case path shows that lookup ignores case.
  const auto block = block_of(LR"(C:\WINDOWS\printer.exe)");
  ASSERT_FALSE(block.empty());
  void* p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &p, &len));
  // 52 bytes is VS_FIXEDFILEINFO, thirteen DWORDs.
  ASSERT_EQ(len, 52u);
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (3u << 16) | 1u);
  EXPECT_EQ(fixed->dwFileVersionLS, (4u << 16) | 15u);
  EXPECT_EQ(fixed->dwFileType, VFT_APP);

  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &len));
  // Four bytes hold one language/code-page pair.
  ASSERT_EQ(len, 4u);
  const auto* pair = static_cast<const WORD*>(p);
  EXPECT_EQ(pair[0], 0x0409);
  EXPECT_EQ(pair[1], 0x04B0);
  EXPECT_EQ(string_of(block, L"\\StringFileInfo\\040904B0\\CompanyName"), L"Corvanel Test");
  // Both the language key and the value name are matched without regard to case.
  EXPECT_EQ(string_of(block, L"\\StringFileInfo\\040904b0\\productname"), L"Argument printer");
  EXPECT_EQ(string_of(block, L"\\StringFileInfo\\040904B0\\LegalCopyright"), L"<none>");
  // A language that has no string table gives no value, even though the name exists under another
  // language.
  EXPECT_EQ(string_of(block, L"\\StringFileInfo\\040704B0\\CompanyName"), L"<none>");
  // Attaching the block keeps the owner execute bit, so the copied program can still run.
  EXPECT_EQ(fs::status(drive_c() / "Windows" / "printer.exe").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

TEST_F(VersionInfo, BlockAttachedByATestWithSeveralTranslations) {
  { std::ofstream(drive_c() / "lib.dll") << "not really a library"; }
  // Two translations give 8 bytes of pairs. The space around '=' and after the value is trimmed,
  // and FileVersion 1.2 fills major and minor.
  ASSERT_TRUE(
      platform::attach_version_block(L"C:\\lib.dll",
                                     "FileVersion=1.2\nTranslation=0409 04E4, 0407 04B0\n"
                                     "[040904E4]\nCompanyName = Acme Ünïcode \n[040704B0]\nCompanyName=Acme GmbH\n"));
  const auto block = block_of(L"C:\\lib.dll");
  ASSERT_FALSE(block.empty());
  void* p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &len));
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(string_of(block, L"\\StringFileInfo\\040904E4\\CompanyName"), L"Acme Ünïcode");
  EXPECT_EQ(string_of(block, L"\\StringFileInfo\\040704B0\\CompanyName"), L"Acme GmbH");
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &p, &len));
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(p)->dwFileVersionMS, 0x00010002u);
}

TEST_F(VersionInfo, FilesWithoutABlockOrWithoutTranslations) {
  { std::ofstream(drive_c() / "plain.dll") << "no block here\n;winver:zzzzzzzz\n"; }
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\plain.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\missing.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A FIFO at the name (a package swapped for one after its check) answers at once rather than waiting for a writer.
  platform::testing::plant_fifo(drive_c() / "fifo.exe");
  // The call must return within 20 seconds.
  EXPECT_TRUE(platform::testing::ends_within(std::chrono::seconds(20),
                                             [] { EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\fifo.exe", nullptr), 0u); },
                                             {drive_c() / "fifo.exe"}));

  { std::ofstream(drive_c() / "bare.dll") << "x"; }
  ASSERT_TRUE(platform::attach_version_block(L"C:\\bare.dll", "FileVersion=1.0.0.0\n"));
  const auto block = block_of(L"C:\\bare.dll");
  ASSERT_FALSE(block.empty());
  void* p = nullptr;
  UINT len = 0;
  // A block with no Translation line has no Translation value.
  EXPECT_FALSE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &len));
  std::vector<unsigned char> small(block.size() - 1);
  // A buffer one byte shorter than the reported size fails with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_FALSE(GetFileVersionInfoW(L"C:\\bare.dll", 0, static_cast<DWORD>(small.size()), small.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
