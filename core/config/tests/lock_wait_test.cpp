// The configuration file's mutex held by a hung process, and files under folders the ANSI code page cannot name.
#include <gtest/gtest.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/config/protection.h"
#include "foundation/exception.h"
#include "foundation/locks.h"

namespace {

using platform::testing::child_process;

class config_lock : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    config::initialize(nullptr);
  }

  static void write_suite(const std::wstring& path) {
    config::suite s(path);
    s->m_machine_id = L"machine";
    s.save();
  }

  // Makes every decryption on this machine fail from now on: what is still read must come from the cache.
  void break_the_machine_key() const {
    std::ofstream(machine_root() / "keys" / "machine.key", std::ios::binary) << std::string(32, 'k');
  }
};

// A process that hung while holding a configuration file's mutex froze every program that read that file.
TEST_F(config_lock, mutex_held_by_a_hung_process_fails_the_read_with_the_open_error) {
  const std::wstring path = config::suite_cfg_path();
  write_suite(path);
  child_process holder([&](child_process& self) {
    replay::real_mutex m(config::mutex_name(path));
    m.acquire();
    self.signal();
    Sleep(INFINITE);
    return 0;
  });
  ASSERT_TRUE(holder.wait_signal());
  // Should the read wait for ever after all, end the holder so that the test fails instead of hanging.
  std::promise<void> returned;
  std::thread watchdog([&, done = returned.get_future()] {
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) holder.kill();
  });
  std::string error;
  try {
    config::suite(path).machine_id();
  } catch (const replay::exception& e) {
    error = e.message();
  }
  returned.set_value();
  watchdog.join();
  EXPECT_NE(error.find("Class \"suite\". Error open file: "), std::string::npos) << error;
  EXPECT_NE(error.find("held by another program"), std::string::npos) << error;

  holder.kill();  // abandoned: the next reader owns the mutex
  EXPECT_EQ(config::suite(path).machine_id(), L"machine");
}

// The cache compared a digest of the file named in the ANSI code page: under a folder outside it the file was
// never found, so every read decrypted the file again and the cache never served it.
TEST_F(config_lock, file_under_a_folder_outside_the_ansi_code_page_is_served_from_the_cache) {
  const std::wstring folder = L"C:\\Users\\\x0418\x0432\x0430\x043D";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring path = folder + L"\\suite.cfg";
  write_suite(path);
  EXPECT_EQ(config::suite(path).machine_id(), L"machine");
  break_the_machine_key();
  EXPECT_EQ(config::suite(path).machine_id(), L"machine") << "same digest: no decryption";
}

}  // namespace
