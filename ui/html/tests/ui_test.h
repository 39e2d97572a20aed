// Shared by this layer's tests: a fresh machine, the error lines of the process log, and page files on the
// machine.
#pragma once

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/log/global_log.h"
#include "foundation/log/listener.h"

namespace ui_test {

class recorder : public replay::log::listener {
 public:
  explicit recorder(std::vector<std::string>* lines) : lines_(lines) {}
  void write(int level, const std::string&, const std::string& text) override {
    lines_->push_back(std::to_string(level) + " " + text);
  }

 private:
  std::vector<std::string>* lines_;
};

class fixture : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    global_log::add_listener(new recorder(&lines_));
  }
  void TearDown() override {
    global_log::destroy();
    machine_test::TearDown();
  }

  // Log lines (level, blank, text) that contain the part.
  std::vector<std::string> logged(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  std::size_t errors() const {
    return std::count_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.rfind("3 ", 0) == 0; });
  }
  const std::vector<std::string>& lines() const { return lines_; }

  // Writes a file under C:\ (a path such as "Program Files\\App\\html\\index.html").
  void write_file(const std::string& relative, const std::string& content) {
    std::filesystem::path p = drive_c();
    std::string part;
    for (char c : relative) {
      if (c == '\\') {
        p /= part;
        part.clear();
      } else {
        part += c;
      }
    }
    p /= part;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace ui_test
