// FileVersionInfo over the version block the build attaches to a binary.
#include <foundation/version_info.h>
#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

class FileVersion : public platform::testing::machine_test {};

TEST_F(FileVersion, CompanyNameOfABinaryWithABlock) {
  fs::copy_file(PRINT_ARGS_PATH, drive_c() / "Program Files" / "dnproTray.exe");
  FileVersionInfo info;
  EXPECT_TRUE(info.LoadFile(LR"(C:\Program Files\dnproTray.exe)"));
  EXPECT_EQ(info.GetCompanyName(), L"Corvanel Test");
  // Loading again starts from nothing.
  EXPECT_FALSE(info.LoadFile(LR"(C:\Program Files\missing.exe)"));
  EXPECT_EQ(info.GetCompanyName(), L"");
}

TEST_F(FileVersion, FileWithoutABlockAndModules) {
  std::ofstream(drive_c() / "plain.dll") << "no version here";
  FileVersionInfo info;
  EXPECT_FALSE(info.LoadFile(L"C:\\plain.dll"));
  EXPECT_EQ(info.GetCompanyName(), L"");
  EXPECT_FALSE(info.LoadModule(nullptr));
  EXPECT_FALSE(info.LoadModule(GetModuleHandleW(nullptr)));  // the test program carries no block
}

}  // namespace
