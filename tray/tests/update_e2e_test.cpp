// A definitions update as the installation runs it: the tray program started from the install folder, a local
// update source with newer definitions, an update started through the product's local service (as the common
// tray asks for one), the service's notices and the engine's states reaching the tray process, the new
// definitions announced, and real-time protection then catching a file by the new signature.
#include <gmock/gmock.h>
#include <platform/services/local_service.h>

#include <thread>

#include "core/config/configs.h"
#include "core/engine/engine.h"
#include "core/service/endpoint.h"
#include "tray_test.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace shell = platform::shell;

class quiet_consumer : public av::message_consumer {
 public:
  void consume(const av::message_ptr&) override {}
};

class TrayUpdate : public tray_test::fixture {
 protected:
  void TearDown() override {
    if (tray_.hProcess) {
      if (WaitForSingleObject(tray_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(tray_.hProcess, 9);
      WaitForSingleObject(tray_.hProcess, 10000);
      CloseHandle(tray_.hProcess);
      CloseHandle(tray_.hThread);
    }
    platform::services::stop(config::suite(config::suite_cfg_path()).service_end_point());
    fixture::TearDown();
  }
  void start_tray(const std::wstring& arguments = L"") { tray_ = start(arguments); }
  static PROCESS_INFORMATION start(const std::wstring& arguments) {
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + platform::programs::setup::program_folder(platform::programs::setup::editions()[0]) +
                        L"dnproTray.exe\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    return pi;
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
  std::wstring tip() {
    for (const auto& i : shell::icons())
      if (i.pid == static_cast<int>(tray_.dwProcessId)) return i.tip;
    return {};
  }
  std::string tray_log() {
    std::ifstream in(platform::paths::to_host(config::user_data_folder() + L"Logs\\Tray.log.txt").host,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool in_log(const std::string& text) { return tray_log().find(text) != std::string::npos; }

  PROCESS_INFORMATION tray_{};
};

TEST_F(TrayUpdate, AnUpdateThroughTheLocalServiceReachesTheTrayAndTheNewSignatureIsUsed) {
  write_file(L"C:\\Updates\\gravik.def",
             "GRAVIK-DEFINITIONS\nversion=2024.07.01.1\ndate=1719792000\n"
             "signature=spyware Test.Snoop 534e4f4f502d53494721\n");  // "SNOOP-SIG!"
  std::ofstream(platform::paths::to_host(L"C:\\ProgramData\\Lorvensa\\Gravik\\gravik.ini").host, std::ios::app)
      << "UpdateUrl=file:///C:/Updates/\r\n";

  start_tray();
  ASSERT_TRUE(eventually([&] { return tip() == L"Real-time protection is off"; })) << tray_log();
  quiet_consumer consumer;
  av::engine engine(consumer);
  engine.activate_protection();
  ASSERT_TRUE(eventually([&] { return in_log("Real-time protection state: 1"); })) << tray_log();
  // The tray has subscribed to the update service's notices at its start.
  ASSERT_TRUE(eventually([&] { return platform::services::running(L"\\pipe\\DNPRO_service"); }));

  service::update(L"DNPRO").start();
  // The notices and the engine's own reports travel apart: each is waited for.
  ASSERT_TRUE(eventually([&] { return in_log("Update notice: Idle DNPRO Definitions"); })) << tray_log();
  ASSERT_TRUE(eventually([&] { return in_log("Update state changed: finished"); })) << tray_log();
  const std::string log = tray_log();
  // The engine's states, each once, in order, and the progress to the whole.
  std::size_t at = 0;
  for (const char* line :
       {"Update state changed: checking for update", "Update state changed: downloading", "Updating definitions: 100%",
        "Update state changed: applying", "Update state changed: finished"}) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  for (const char* notice :
       {"Update notice: Working DNPRO Definitions", "Update notice: Progress DNPRO Definitions",
        "Update notice: DownloadComplete DNPRO Definitions", "Update notice: CheckComplete DNPRO Definitions"})
    EXPECT_THAT(log, HasSubstr(notice));
  // The tip is back to the product's own once the update is over, and the new definitions were announced.
  const std::wstring ready = config::product_name() + L" " + config::suite(config::suite_cfg_path()).version();
  EXPECT_TRUE(eventually([&] { return tip() == ready; })) << tray_log();
  EXPECT_TRUE(eventually([&] { return in_log("notification: New threat definitions of"); })) << tray_log();

  // The engine uses the new signature: a file carrying it, written to the Desktop, is taken away.
  const std::wstring snoop = desktop() + L"snoop.exe";
  write_file(snoop, "SNOOP-SIG! and more");
  EXPECT_TRUE(eventually([&] { return !exists(snoop); }));
  EXPECT_TRUE(eventually([&] { return in_log("Test.Snoop"); })) << tray_log();

  // The tray ends on a relayed "/quit"; its listener's wait is cancelled on the way out.
  const PROCESS_INFORMATION quit = start(L"/quit");
  EXPECT_EQ(WaitForSingleObject(quit.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(quit.hProcess);
  CloseHandle(quit.hThread);
  EXPECT_EQ(WaitForSingleObject(tray_.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
}

}  // namespace
