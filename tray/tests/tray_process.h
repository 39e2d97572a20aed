// The tray program as the installation runs it, for tests: a process started from an edition's install folder
// on a machine made by setup, and what the test reads of it (the session's notification area, the tray's log).
#pragma once

#include <windows.h>

#include <thread>

#include "core/engine/engine.h"
#include "tray_test.h"

namespace tray_test {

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

  // The spyware edition's tray (edition 0), or the virus edition's (1).
  static std::wstring program(int edition = 0) {
    return platform::programs::setup::program_folder(platform::programs::setup::editions()[edition]) +
           (edition == 0 ? L"dnproTray.exe" : L"ksproTray.exe");
  }
  PROCESS_INFORMATION start(const std::wstring& arguments = L"", int edition = 0) {
    std::wstring line = L"\"" + program(edition) + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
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
  // The tray's log: the spyware edition's (the data folder of the test's own string table), or the folder given.
  std::string tray_log(const std::wstring& user_data_folder = config::user_data_folder()) {
    std::ifstream in(platform::paths::to_host(user_data_folder + L"Logs\\Tray.log.txt").host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<PROCESS_INFORMATION> processes_;
};

}  // namespace tray_test
