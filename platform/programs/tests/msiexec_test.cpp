// The Windows Installer stand-in: it reads the package and checks its signature over what it read, asks for the
// rights an installation needs, tells the user and installs nothing.
#include "../msiexec/msiexec.h"

#include <gtest/gtest.h>
#include <platform/msi_package.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <platform/shell_record.h>
#include <platform/testing/planted_fifo.h>
#include <platform/testing/rename_on_event.h>
#include <platform/testing/test_machine.h>
#include <sys/inotify.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using platform::programs::msiexec::run;
namespace msiexec = platform::programs::msiexec;
namespace signing = platform::signing;
namespace fs = std::filesystem;

class WindowsInstaller : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    maker_key_ = signing::make_update_source_keys();  // the machine's trusted publisher, as setup makes it
  }
  static fs::path host(const std::wstring& windows) { return platform::paths::to_host(windows).host; }
  static std::string content(const std::wstring& windows) {
    std::ifstream in(host(windows), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string maker_key_;
};

TEST_F(WindowsInstaller, TellsWhichProductASignedPackageHoldsRefusesOthersAndChangesNothing) {
  ASSERT_TRUE(platform::msi::make_package(L"C:\\Updates\\product.msi",
                                          {{L"ProductName", L"Helvanto"}, {L"ProductVersion", L"3.8.212.0"}}));
  signing::sign_package(L"C:\\Updates\\product.msi");
  std::ofstream(drive_c() / "Updates" / "broken.msi") << "no database";
  signing::sign_package(L"C:\\Updates\\broken.msi");
  ASSERT_TRUE(platform::msi::make_package(L"C:\\Updates\\unsigned.msi",
                                          {{L"ProductName", L"Unsigned Product"}, {L"ProductVersion", L"9.9"}}));
  const auto foreign_key = drive_c() / "Keys" / "foreign.key";
  fs::create_directories(foreign_key.parent_path());
  signing::make_key_pair(foreign_key);
  ASSERT_TRUE(platform::msi::make_package(L"C:\\Updates\\foreign.msi",
                                          {{L"ProductName", L"Foreign Product"}, {L"ProductVersion", L"9.9"}}));
  signing::sign_package(L"C:\\Updates\\foreign.msi", foreign_key);

  EXPECT_EQ(run({L"/I", L"C:\\Updates\\product.msi"}), msiexec::package_rejected);
  EXPECT_EQ(run({L"/package", L"C:\\Updates\\broken.msi"}), msiexec::package_open_failed);
  EXPECT_EQ(run({L"/i", L"C:\\Updates\\unsigned.msi"}), msiexec::package_not_verified);
  EXPECT_EQ(run({L"/i", L"C:\\Updates\\foreign.msi"}), msiexec::package_not_verified);
  EXPECT_EQ(run({L"/i", L"C:\\Updates\\missing.msi"}), msiexec::package_open_failed);
  for (const auto& bad : std::vector<std::vector<std::wstring>>{
           {}, {L"/x", L"C:\\Updates\\product.msi"}, {L"/i"}, {L"/i", L"a.msi", L"/quiet"}})
    EXPECT_EQ(run(bad), msiexec::invalid_command_line);

  const auto boxes = platform::shell::message_boxes();
  ASSERT_EQ(boxes.size(), 5u);
  for (const auto& b : boxes) EXPECT_EQ(b.caption, L"Windows Installer");
  EXPECT_NE(boxes[0].text.find(L"Helvanto 3.8.212.0 is ready to install from C:\\Updates\\product.msi"),
            std::wstring::npos);
  EXPECT_NE(boxes[1].text.find(L"could not be opened"), std::wstring::npos);
  // A package that does not verify is refused, saying why, and nothing in it is shown.
  EXPECT_NE(boxes[2].text.find(L"refused: its digital signature could not be verified (the package has no "
                               L"signature)"),
            std::wstring::npos);
  EXPECT_EQ(boxes[2].text.find(L"Unsigned Product"), std::wstring::npos);
  EXPECT_NE(boxes[3].text.find(L"(the signature does not match the package or was made with another key)"),
            std::wstring::npos);
  EXPECT_EQ(boxes[3].text.find(L"Foreign Product"), std::wstring::npos);
  EXPECT_NE(boxes[4].text.find(L"could not be opened"), std::wstring::npos);
  // Only the package that was verified and read asked for the rights.
  const auto granted = platform::shell::elevations();
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0].program, msiexec::program_path);
  EXPECT_EQ(granted[0].parameters, L"/i \"C:\\Updates\\product.msi\"");
}

// A program of the user watches the folder the checked copy of a package is written to and renames an unsigned
// package over the copy the moment the copy is closed, before the installer opens it by its name. The installer,
// which opens what it is handed with the rights of an administrator, never shows or elevates those bytes.
TEST_F(WindowsInstaller, AnUnsignedPackageRenamedOverTheCheckedCopyIsRefusedNotShown) {
  const std::wstring package = L"C:\\Updates\\setup.msi";
  ASSERT_TRUE(platform::msi::make_package(package, {{L"ProductName", L"Helvanto"}, {L"ProductVersion", L"3.8.212.0"}}));
  signing::sign_package(package);
  const std::wstring swapped = L"C:\\Users\\Public\\swapped.msi";
  ASSERT_TRUE(platform::msi::make_package(
      swapped, {{L"ProductName", L"UNSIGNED SWAPPED-IN PACKAGE"}, {L"ProductVersion", L"6.6.6.6"}}));
  const std::string swapped_bytes = content(swapped);
  const std::wstring maker_key = L"C:\\Program Files\\Maker\\UpdateKey.pub";
  fs::create_directories(host(maker_key).parent_path());
  std::ofstream(host(maker_key)) << maker_key_;
  const std::wstring folder = L"C:\\Users\\Public\\Installer\\1\\";
  fs::create_directories(host(folder));
  fs::permissions(host(folder), fs::perms::owner_all);
  const std::wstring copy = folder + L"setup.msi";

  platform::testing::rename_on_event program(host(folder), "setup.msi", IN_CLOSE_WRITE, host(swapped));
  // What the tray does before it hands the copy to the installer: the signature verifies over the bytes copied.
  EXPECT_EQ(signing::verify_into_copy(package, maker_key, copy), signing::verdict::verified);
  ASSERT_TRUE(program.renamed());
  ASSERT_TRUE(content(copy) == swapped_bytes) << "the copy's name holds the unsigned package now";

  EXPECT_EQ(run({L"/i", copy}), msiexec::package_not_verified);
  const auto boxes = platform::shell::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"refused: its digital signature could not be verified (the signature does not "
                               L"match the package or was made with another key)"),
            std::wstring::npos);
  EXPECT_EQ(boxes[0].text.find(L"UNSIGNED SWAPPED-IN PACKAGE"), std::wstring::npos);
  EXPECT_EQ(boxes[0].text.find(L"ready to install"), std::wstring::npos);
  EXPECT_TRUE(platform::shell::elevations().empty());
}

// A writer of the package's folder puts a FIFO at its signature, a program of the machine's owner one at the trusted
// publisher's key, or the package is larger than any installer package: the installer answers at once, refused,
// saying why, and reads nothing of the oversized package.
TEST_F(WindowsInstaller, AFifoForASignatureOrKeyAndAnOversizedPackageAreRefusedAtOnce) {
  const std::wstring package = L"C:\\Updates\\setup.msi";
  const fs::path sig = host(signing::signature_path(package)), key = signing::trusted_publisher_key_path();
  struct row {
    const char* what;
    std::function<void()> spoil;
    std::vector<fs::path> fifos;
    const wchar_t* reason;
  };
  const std::vector<row> rows{
      {"a FIFO at the signature",
       [&] { platform::testing::plant_fifo(sig); },
       {sig},
       L"(the package has no signature)"},
      {"a FIFO at the trusted publisher's key",
       [&] { platform::testing::plant_fifo(key); },
       {key},
       L"(the maker's key is missing or damaged)"},
      {"a package larger than an installer package can be",
       [&] {
         fs::resize_file(host(package), signing::largest_package + 1);  // sparse: nothing is written
         std::ofstream(sig, std::ios::binary | std::ios::trunc) << std::string(64, 'j');
       },
       {},
       L"(the package is larger than an installer package can be)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(key);
    signing::make_update_source_keys();
    fs::remove(sig);
    ASSERT_TRUE(platform::msi::make_package(package, {{L"ProductName", L"Helvanto"}, {L"ProductVersion", L"3.8.212"}}));
    signing::sign_package(package);
    platform::shell::clear_record();
    r.spoil();
    int code = 0;
    EXPECT_TRUE(platform::testing::ends_within(
        std::chrono::seconds(20),
        [&] {
          code = run({L"/i", package});
        },
        r.fifos));
    EXPECT_EQ(code, msiexec::package_not_verified);
    const auto boxes = platform::shell::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"refused: its digital signature could not be verified " + std::wstring(r.reason)),
              std::wstring::npos)
        << std::string(boxes[0].text.begin(), boxes[0].text.end());
    EXPECT_TRUE(platform::shell::elevations().empty());
  }
}

}  // namespace
