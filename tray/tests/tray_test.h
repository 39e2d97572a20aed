// Shared by the tray's tests: a machine made by setup, the process log's lines, the tray's pages and texts from
// the source tree, and a message pump that waits for messages rather than for time.
#pragma once

#include <gtest/gtest.h>
#include <platform/deadline.h>
#include <platform/gravik/engine.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <platform/shell_record.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "foundation/log/listener.h"
#include "platform/programs/setup/setup.h"

namespace tray_test {

class recorder : public replay::log::listener {
 public:
  recorder(std::mutex* m, std::vector<std::string>* lines) : m_(m), lines_(lines) {}
  void write(int level, const std::string&, const std::string& text) override {
    std::lock_guard g(*m_);
    lines_->push_back(std::to_string(level) + " " + text);
  }

 private:
  std::mutex* m_;
  std::vector<std::string>* lines_;
};

class fixture : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    config::initialize(GetModuleHandleW(nullptr));
    global_log::add_listener(new recorder(&lines_lock_, &lines_));
  }
  void TearDown() override {
    platform::shell::set_menu_chooser(nullptr);
    EXPECT_TRUE(platform::gravik::stop_service());
    global_log::destroy();
    machine_test::TearDown();
  }

  std::vector<std::string> logged(const std::string& part) {
    std::lock_guard g(lines_lock_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  // The tray's pages, and the product's texts (its "Languages\\"), as the source tree has them (Windows paths on
  // drive Z:).
  static std::wstring resources() { return *platform::paths::to_windows(TRAY_RESOURCES) + L"\\"; }
  static std::wstring product_resources() { return *platform::paths::to_windows(PRODUCT_RESOURCES) + L"\\"; }

  // Handles the thread's messages until pred holds; false when it has not within the bound (a failure bound).
  static bool pump_until(const std::function<bool()>& pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      if (pred()) return true;
      const int left = platform::deadline::ms_left(end, 100);
      if (left <= 0) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
  }

  // Writes a file of the machine given by its Windows path.
  static void write_file(const std::wstring& windows, const std::string& bytes) {
    const auto host = platform::paths::to_host(windows).host;
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }
  static bool exists(const std::wstring& windows) {
    return std::filesystem::exists(platform::paths::to_host(windows).host);
  }

  static std::wstring desktop() {
    const std::string user = platform::machine::user_name();
    return L"C:\\Users\\" + std::wstring(user.begin(), user.end()) + L"\\Desktop\\";
  }

 private:
  std::mutex lines_lock_;
  std::vector<std::string> lines_;
};

}  // namespace tray_test
