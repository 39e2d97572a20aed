// Records every line the library's code writes to its module dispatcher, for the tests' checks.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/dispatcher.h"
#include "foundation/log/listener.h"

class log_capture {
 public:
  log_capture() { replay::log::module_dispatcher().add_listener(new sink(*this)); }
  ~log_capture() { replay::log::module_dispatcher().clear(); }

  // "<level> <text>" per line, oldest first.
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  bool contains(const std::string& line) {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }

 private:
  class sink : public replay::log::listener {
   public:
    explicit sink(log_capture& owner) : owner_(owner) {}
    void write(int level, const std::string&, const std::string& text) override {
      std::lock_guard guard(owner_.lock_);
      owner_.lines_.push_back(std::to_string(level) + " " + text);
    }

   private:
    log_capture& owner_;
  };

  std::mutex lock_;
  std::vector<std::string> lines_;
};
