// The tray program as the installation runs it: a process started from the install folder on a machine made by
// setup. It connects to the engine and shows its state in the session's notification area, follows protection
// switched on elsewhere, has a threat written to the Desktop quarantined and listed, answers a second start by
// relaying and ending, puts its icon back when the shell restarts, quits on a relayed "/quit", and keeps to its
// own logon session.
#include <gmock/gmock.h>
#include <platform/testing/scoped_env.h>

#include <thread>

#include "core/config/configs.h"
#include "core/engine/engine.h"
#include "tray_test.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace shell = platform::shell;

class quiet_consumer : public av::message_consumer {
 public:
  void consume(const av::message_ptr&) override {}
};

class TrayProcess : public tray_test::fixture {
 protected:
  void TearDown() override {
    for (auto& p : processes_) {
      if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p.hProcess, 9);
      WaitForSingleObject(p.hProcess, 10000);
      CloseHandle(p.hProcess);
      CloseHandle(p.hThread);
    }
    fixture::TearDown();
  }

  static std::wstring program() {
    return platform::programs::setup::program_folder(platform::programs::setup::editions()[0]) + L"dnproTray.exe";
  }
  PROCESS_INFORMATION start(const std::wstring& arguments = L"") {
    std::wstring line = L"\"" + program() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    processes_.push_back(pi);
    return pi;
  }
  static DWORD exit_code(const PROCESS_INFORMATION& p, DWORD wait_ms = 60000) {
    if (WaitForSingleObject(p.hProcess, wait_ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeProcess(p.hProcess, &code);
    return code;
  }
  // Another process writes what this test reads: there is nothing to wait on but the record itself.
  static bool eventually(const std::function<bool()>& pred, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  static std::optional<shell::tray_icon> icon_of(DWORD pid) {
    for (const auto& i : shell::icons())
      if (i.pid == static_cast<int>(pid)) return i;
    return std::nullopt;
  }
  std::string tray_log() {
    std::ifstream in(platform::paths::to_host(config::user_data_folder() + L"Logs\\Tray.log.txt").host,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<PROCESS_INFORMATION> processes_;
};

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
