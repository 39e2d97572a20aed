// The machine's drive letters come from its dosdevices links, their types from the machine's drive map.
#include <gtest/gtest.h>
#include <platform/drives.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class Drives : public platform::testing::machine_test {};

std::vector<std::wstring> drive_list() {
  wchar_t buffer[1024];
  const DWORD length = GetLogicalDriveStringsW(1024, buffer);
  std::vector<std::wstring> out;
  for (DWORD i = 0; i < length;) {
    std::wstring entry(buffer + i);
    out.push_back(entry);
    i += static_cast<DWORD>(entry.size()) + 1;
  }
  return out;
}

}  // namespace

TEST_F(Drives, ListsEveryLetterInOrderWithItsType) {
  namespace drives = platform::drives;
  EXPECT_EQ(drive_list(), (std::vector<std::wstring>{L"C:\\", L"Z:\\"}));
  std::filesystem::create_directories(machine_root() / "share");
  drives::map(L'n', machine_root() / "share", drives::kind::remote);
  drives::map(L'E', machine_root() / "no-medium", drives::kind::cdrom);  // a link whose target is missing
  EXPECT_EQ(drive_list(), (std::vector<std::wstring>{L"C:\\", L"E:\\", L"N:\\", L"Z:\\"}));

  const struct {
    const wchar_t* root;
    UINT type;
  } cases[] = {{L"C:\\", DRIVE_FIXED},   {L"c:", DRIVE_FIXED},         {L"N:\\", DRIVE_REMOTE},
               {L"e:\\", DRIVE_CDROM},   {L"Q:\\", DRIVE_NO_ROOT_DIR}, {L"C:\\Windows\\", DRIVE_NO_ROOT_DIR},
               {L"", DRIVE_NO_ROOT_DIR}, {nullptr, DRIVE_FIXED}};
  for (const auto& c : cases) EXPECT_EQ(GetDriveTypeW(c.root), c.type) << (c.root ? c.root : L"(null)");

  // Re-mapped as a fixed drive, then gone.
  drives::map(L'N', machine_root() / "share");
  EXPECT_EQ(GetDriveTypeW(L"N:\\"), DRIVE_FIXED);
  drives::unmap(L'n');
  EXPECT_EQ(GetDriveTypeW(L"N:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_CDROM);

  // Too small a buffer: the size needed, nothing written.
  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_EQ(GetLogicalDriveStringsW(4, small), 13u);  // "C:\", "E:\", "Z:\" and the final NUL
  EXPECT_EQ(small[0], L'x');
}
