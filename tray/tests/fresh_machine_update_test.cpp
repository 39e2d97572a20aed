// "Update now" on a machine just laid out by setup, nothing else configured: the engine reads the product's
// default update address from the machine's update source, the definitions change and the tray announces them.
// Without that source the update fails, and the engine's log says why.
#include <gmock/gmock.h>
#include <platform/services/local_service.h>

#include <thread>

#include "core/config/configs.h"
#include "core/service/endpoint.h"
#include "tray_test.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

class FreshMachineUpdate : public tray_test::fixture {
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
  void start_tray() {
    std::wstring line = L"\"" + platform::programs::setup::program_folder(platform::programs::setup::editions()[0]) +
                        L"dnproTray.exe\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &tray_));
  }
  // Another process writes what this test reads: there is nothing to wait on but the file itself.
  static bool eventually(const std::function<bool()>& pred, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  static std::string read(const std::wstring& windows) {
    std::ifstream in(platform::paths::to_host(windows).host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string tray_log() { return read(config::user_data_folder() + L"Logs\\Tray.log.txt"); }
  static std::string engine_log() { return read(L"C:\\ProgramData\\Corvanel\\Logs\\WatchService.log"); }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  PROCESS_INFORMATION tray_{};
};

TEST_F(FreshMachineUpdate, TheDefaultUpdateAddressIsServedAndTheNewDefinitionsAreAnnounced) {
  const std::wstring served =
      L"C:\\ProgramData\\Update Sources\\download.corvanel.example\\Update\\KSDNDefsV3\\gravik.def";
  const std::string served_text = read(served);
  ASSERT_THAT(served_text, HasSubstr("version=2024.07.01.1"));
  // First without the source: the update fails, and the engine's log names the real cause.
  std::filesystem::remove(platform::paths::to_host(served).host);

  start_tray();
  ASSERT_TRUE(eventually([&] { return platform::services::running(L"\\pipe\\DNPRO_service"); }));
  service::update(L"DNPRO").start();
  ASSERT_TRUE(eventually([&] { return count(tray_log(), "Update state changed: failed") == 1; })) << tray_log();
  EXPECT_THAT(engine_log(), HasSubstr("Definitions update ended: no definitions at the update source "
                                      "C:\\ProgramData\\Update Sources\\download.corvanel.example\\Update\\KSDNDefsV3 "
                                      "(https://download.corvanel.example/Update/KSDNDefsV3/)"));

  write_file(served, served_text);
  ASSERT_TRUE(eventually([&] { return count(tray_log(), "Update notice: Idle DNPRO Definitions") == 1; }))
      << tray_log();
  service::update(L"DNPRO").start();
  ASSERT_TRUE(eventually([&] { return count(tray_log(), "Update state changed: finished") == 1; })) << tray_log();
  EXPECT_TRUE(eventually([&] { return count(tray_log(), "notification: New threat definitions of") == 1; }))
      << tray_log();
  EXPECT_THAT(engine_log(), HasSubstr("Definitions updated to 2024.07.01.1"));
  EXPECT_THAT(read(L"C:\\ProgramData\\Lorvensa\\Gravik\\Definitions\\gravik.def"), HasSubstr("date=1719792000"));
}

}  // namespace
