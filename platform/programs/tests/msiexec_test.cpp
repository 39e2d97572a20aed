// The Windows Installer stand-in: it reads the package, asks for the rights an installation needs, tells the user
// and installs nothing.
#include "../msiexec/msiexec.h"

#include <gtest/gtest.h>
#include <platform/msi_package.h>
#include <platform/shell_record.h>
#include <platform/testing/test_machine.h>

#include <fstream>

namespace {

using platform::programs::msiexec::run;
namespace msiexec = platform::programs::msiexec;

class WindowsInstaller : public platform::testing::machine_test {};

TEST_F(WindowsInstaller, TellsWhichProductAPackageHoldsAndChangesNothing) {
  ASSERT_TRUE(platform::msi::make_package(L"C:\\Updates\\product.msi",
                                          {{L"ProductName", L"Helvanto"}, {L"ProductVersion", L"3.8.212.0"}}));
  std::ofstream(drive_c() / "Updates" / "broken.msi") << "no database";
  EXPECT_EQ(run({L"/I", L"C:\\Updates\\product.msi"}), msiexec::package_rejected);
  EXPECT_EQ(run({L"/package", L"C:\\Updates\\broken.msi"}), msiexec::package_open_failed);
  for (const auto& bad : std::vector<std::vector<std::wstring>>{
           {}, {L"/x", L"C:\\Updates\\product.msi"}, {L"/i"}, {L"/i", L"a.msi", L"/quiet"}})
    EXPECT_EQ(run(bad), msiexec::invalid_command_line);

  const auto boxes = platform::shell::message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, L"Windows Installer");
  EXPECT_NE(boxes[0].text.find(L"Helvanto 3.8.212.0 is ready to install from C:\\Updates\\product.msi"),
            std::wstring::npos);
  EXPECT_NE(boxes[1].text.find(L"could not be opened"), std::wstring::npos);
  // Only the package that was read asked for the rights.
  const auto granted = platform::shell::elevations();
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0].program, msiexec::program_path);
  EXPECT_EQ(granted[0].parameters, L"/i \"C:\\Updates\\product.msi\"");
}

}  // namespace
