// Command lines that reach a running tray process from other processes: the mail add-in's notice as its own
// code writes it, a "/scan" path with blanks, and a drive attached to the machine by setup.
#include <gmock/gmock.h>
#include <platform/package_signature.h>
#include <platform/testing/planted_fifo.h>

#include "announced_installer.h"
#include "core/config/configs.h"
#include "foundation/util.h"
#include "mailaddin/addin/tray_notice.h"
#include "tray_process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tray_test::TrayProcess;

bool connected(const std::optional<platform::shell::tray_icon>& icon) {
  return icon && icon->tip == L"Real-time protection is off";  // a fresh machine's state, once connected
}

std::optional<platform::shell::balloon> balloon_of(DWORD pid, const std::wstring& title) {
  for (const auto& b : platform::shell::balloons())
    if (b.pid == static_cast<int>(pid) && b.title == title) return b;
  return std::nullopt;
}

TEST_F(TrayProcess, TheMailAddInsNoticeReachesTheVirusEditionsTrayAsABalloon) {
  const auto tray = start(L"", 1);
  ASSERT_TRUE(eventually([&] { return connected(icon_of(tray.dwProcessId)); }));
  // As the add-in sends it: its own notice text (escaped), the tray program started by its quoted path.
  util::run_command(L"\"" + program(1) + L"\" " +
                    tray::MsgAttachDeleted(L"Tom & Jerry <1>.exe", L"W32.\"Q\"</infection>").text());
  std::optional<platform::shell::balloon> shown;
  ASSERT_TRUE(eventually([&] {
    for (const auto& b : platform::shell::balloons())
      if (b.pid == static_cast<int>(tray.dwProcessId)) shown = b;
    return shown.has_value();
  }));
  EXPECT_THAT(shown->text, HasSubstr(L"\nTom & Jerry <1>.exe "));  // the file name starts its own line
  EXPECT_THAT(shown->text, HasSubstr(L" W32.\"Q\"</infection>"));
  EXPECT_EQ(exit_code(start(L"/quit", 1)), 0u);
  EXPECT_EQ(exit_code(tray), 0u);
}

TEST_F(TrayProcess, APathRelayedByASecondStartIsScannedAndAnAttachedDriveIsOffered) {
  // (Paths that come together are scanned together: Commands.ScanPaths..., where the test sets the pace; started
  // processes keep no pace on a busy machine.)
  const auto tray = start();
  ASSERT_TRUE(eventually([&] { return connected(icon_of(tray.dwProcessId)); }));
  write_file(L"C:\\my documents\\tracker.exe", "ULMARIC-SPYWARE-TEST-MARKER");
  EXPECT_EQ(exit_code(start(L"/scan \"C:\\my documents\"")), 0u);
  const std::wstring product = config::product_name();
  ASSERT_TRUE(eventually([&] {
    auto b = balloon_of(tray.dwProcessId, product);
    return b && b->text.find(L"1 threats were found") != std::wstring::npos;
  })) << tray_log();
  // (The log file writes a line break inside a line as "\n".)
  EXPECT_THAT(tray_log(), HasSubstr("Processing scan files queue:\\n\\nC:\\my documents\r\n"));

  // A drive attached to the machine while the tray runs is offered for a scan.
  const auto stick = platform::paths::to_host(L"C:\\stick").host;
  std::filesystem::create_directories(stick);
  std::ostringstream out, err;
  ASSERT_EQ(platform::programs::setup::run({"--attach-drive", "K:", stick.string()}, out, err), 0) << err.str();
  ASSERT_TRUE(eventually([&] { return balloon_of(tray.dwProcessId, L"New drive found").has_value(); }));
  EXPECT_THAT(tray_log(), HasSubstr("Volume K inserted"));
  ASSERT_EQ(platform::programs::setup::run({"--detach-drive", "K:"}, out, err), 0) << err.str();
  ASSERT_TRUE(eventually([&] { return tray_log().find("Volume K removed") != std::string::npos; }));
}

}  // namespace

namespace {

TEST_F(TrayProcess, WithBothEditionsTraysRunningADriveIsOfferedByOneOfThem) {
  const auto spyware = start(L"", 0);
  const auto virus = start(L"", 1);
  ASSERT_TRUE(
      eventually([&] { return connected(icon_of(spyware.dwProcessId)) && connected(icon_of(virus.dwProcessId)); }));
  const auto stick = platform::paths::to_host(L"C:\\stick").host;
  std::filesystem::create_directories(stick);
  platform::machine::attach_drive(L'L', stick);
  const auto offers = [&] {
    int n = 0;
    for (const auto& b : platform::shell::balloons())
      if (b.title == L"New drive found") ++n;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return offers() == 1; }));
  // Both heard it: one queued the drive, the other left it to the first.
  std::wstring virus_data = config::user_data_folder();
  virus_data.replace(virus_data.find(config::product_name()), config::product_name().size(),
                     platform::programs::setup::editions()[1].product_name);
  const auto both = [&] { return tray_log() + tray_log(virus_data); };
  ASSERT_TRUE(eventually([&] {
    const std::string logs = both();
    return logs.find("Device inserted: queueing drive L:") != std::string::npos &&
           logs.find("device insertion is handled by opposite tray") != std::string::npos;
  })) << both();
  EXPECT_EQ(offers(), 1);
}

// A writer of the update folder plants a FIFO at the signature of a package the running tray has announced: the
// tray's next check refuses the package at once, and the tray takes the commands relayed to it meanwhile.
TEST_F(TrayProcess, AFifoAtTheAnnouncedPackagesSignatureNeitherHoldsTheTrayNorDropsItsCommands) {
  const std::wstring package = config::common_data_folder() + L"Upd\\setup.msi";
  ASSERT_NO_FATAL_FAILURE(tray_test::announce_installer(package, package));
  const auto tray = start();
  ASSERT_TRUE(eventually([&] { return tray_log().find("Upgrade installation exists") != std::string::npos; }))
      << tray_log();
  platform::testing::plant_fifo(platform::paths::to_host(platform::signing::signature_path(package)).host);

  EXPECT_EQ(exit_code(start(L"/translate")), 0u);
  const std::string refused =
      "Refused installer package [" + util::to_narrow(package) + "]: the package has no signature";
  ASSERT_TRUE(eventually([&] { return tray_log().find(refused) != std::string::npos; })) << tray_log();
  EXPECT_EQ(exit_code(start(L"/quit")), 0u);
  EXPECT_EQ(exit_code(tray), 0u);
  EXPECT_THAT(tray_log(), Not(HasSubstr("did not take the command line")));
  EXPECT_THAT(tray_log(), HasSubstr("processing command line: /translate"));
}

}  // namespace
