// A fresh simulated machine for a test: a temporary MACHINE_ROOT, laid out, and removed afterwards.
//
//   class my_test : public platform::testing::machine_test {};   // GoogleTest fixture
//   platform::testing::scoped_machine m;                          // the same, anywhere
//
// The machine is made before the test body runs and MACHINE_ROOT points at it for the process (and so for
// every child the test starts); when it goes, the programs still running that were started on it (a tray, a
// service, a host) are asked to end and then ended, the previous value is restored and the folder removed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform::testing {

class scoped_machine {
 public:
  scoped_machine();
  ~scoped_machine();
  scoped_machine(const scoped_machine&) = delete;
  scoped_machine& operator=(const scoped_machine&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Host path of a Windows path on drive C, e.g. host_path("C:\\ProgramData\\x") (no case matching).
  std::filesystem::path drive_c() const { return root_ / "drive_c"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

class machine_test : public ::testing::Test {
 protected:
  const std::filesystem::path& machine_root() const { return machine_->root(); }
  std::filesystem::path drive_c() const { return machine_->drive_c(); }

  void SetUp() override { machine_.emplace(); }
  void TearDown() override { machine_.reset(); }

 private:
  std::optional<scoped_machine> machine_;
};

}  // namespace platform::testing
