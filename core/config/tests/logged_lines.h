// Test support: what the process log is given while a test runs, for its checks.
#pragma once

#include <string>

#include "foundation/log/global_log.h"
#include "foundation/log/listener.h"

namespace config_testing {

// Collects every line written to the process log from its making on; its end takes the process log's listeners
// away, however the test ends.
class logged_lines {
 public:
  logged_lines() { global_log::add_listener(new sink(text_)); }
  ~logged_lines() { global_log::destroy(); }
  logged_lines(const logged_lines&) = delete;
  logged_lines& operator=(const logged_lines&) = delete;

  // Each line followed by "\n", oldest first.
  const std::string& text() const { return text_; }

 private:
  struct sink : replay::log::listener {
    explicit sink(std::string& into) : lines(into) {}
    void write(int, const std::string&, const std::string& text) override { lines += text + "\n"; }
    std::string& lines;
  };

  std::string text_;
};

}  // namespace config_testing
