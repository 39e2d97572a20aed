// The tray program as the installation runs it: a process started from the install folder on a machine made by
// setup. It connects to the engine and shows its state in the session's notification area, follows protection
// switched on elsewhere, has a threat written to the Desktop quarantined and listed, answers a second start by
// relaying and ending, puts its icon back when the shell restarts, quits on a relayed "/quit", and keeps to its
// own logon session.
#include <gmock/gmock.h>
#include <platform/testing/scoped_env.h>

#include "core/config/configs.h"
#include "core/engine/engine.h"
#include "tray_process.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace shell = platform::shell;
using tray_test::quiet_consumer;
using tray_test::TrayProcess;

TEST_F(TrayProcess, ConnectsShowsProtectionQuarantinesADesktopThreatAndQuitsOnARelayedSwitch) {
  const auto tray = start();
  const std::wstring ready_tip = config::product_name() + L" " + config::suite(config::suite_cfg_path()).version();
  // Connected, protection off on a fresh machine: the tip says so.
  ASSERT_TRUE(eventually([&] {
    auto i = icon_of(tray.dwProcessId);
    return i && i->tip == L"Real-time protection is off";
  })) << tray_log();

  // Protection switched on elsewhere (here: the test's own connection) reaches the tray: tip, icon, balloon.
  {
    quiet_consumer consumer;
    av::engine engine(consumer);
    engine.activate_protection();
  }
  ASSERT_TRUE(eventually([&] {
    auto i = icon_of(tray.dwProcessId);
    return i && i->tip == ready_tip && i->icon == 107;
  }));
  ASSERT_TRUE(eventually([&] {
    for (const auto& b : shell::balloons())
      if (b.pid == static_cast<int>(tray.dwProcessId) && b.text == L"Real-time protection is on") return true;
    return false;
  }));

  // A threat written to the Desktop: quarantined by real-time protection, listed by the tray's popup.
  const std::wstring threat = desktop() + L"tracker.exe";
  write_file(threat, "ULMARIC-SPYWARE-TEST-MARKER");
  ASSERT_TRUE(eventually([&] { return !exists(threat); }));
  ASSERT_TRUE(eventually([&] { return tray_log().find("infection found: spyware") != std::string::npos; }));
  EXPECT_THAT(tray_log(), HasSubstr("Added 1 quarantine items"));
  EXPECT_TRUE(FindWindowW((config::product_name() + L" Active Protection Popup").c_str(), nullptr));

  // Explorer restarts: the tray's icon comes back with its tip.
  shell::restart_shell();
  ASSERT_TRUE(eventually([&] {
    auto i = icon_of(tray.dwProcessId);
    return i && i->tip == ready_tip;
  }));

  // A second start without a switch only says the tray runs; one with "/quit" ends the tray.
  EXPECT_EQ(exit_code(start()), 0u);
  EXPECT_THAT(tray_log(), HasSubstr("tray is already running"));
  EXPECT_EQ(exit_code(start(L"/quit")), 0u);
  EXPECT_EQ(exit_code(tray), 0u);
  EXPECT_FALSE(icon_of(tray.dwProcessId));
}

TEST_F(TrayProcess, EachLogonSessionHasItsOwnTray) {
  const auto first = start();
  ASSERT_TRUE(eventually([&] { return icon_of(first.dwProcessId).has_value(); }));
  PROCESS_INFORMATION second;
  {
    platform::testing::scoped_env session("MACHINE_SESSION_ID", "2");
    second = start();
    // Not relayed to the first tray: a tray of its own, with its icon in its own session's area.
    ASSERT_TRUE(eventually([&] { return icon_of(second.dwProcessId).has_value(); }));
    EXPECT_EQ(exit_code(start(L"/quit")), 0u);
  }
  EXPECT_EQ(exit_code(second), 0u);
  EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(exit_code(start(L"/quit")), 0u);
  EXPECT_EQ(exit_code(first), 0u);
}

}  // namespace
