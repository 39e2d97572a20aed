// Records the process log's lines for the add-in tests.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/global_log.h"
#include "foundation/log/listener.h"

// Collects log lines as "level text" while it is alive. The sink may write from any thread, so
// every access to lines_ holds lock_.
class process_log_capture {
 public:
  // The sink keeps a reference to this capture, so the capture must outlive every write. The
  // destructor calls global_log::destroy instead of removing just this sink.
  process_log_capture() { global_log::add_listener(new sink(*this)); }
  ~process_log_capture() { global_log::destroy(); }

  // Returns a copy taken under the lock, so callers can search it without racing new writes.
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // A line at the level holding the text.
  bool has(int level, const std::string& part) {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) {
      // The level must be followed by a blank, so level 3 matches "3 ERROR: ..." but not a line at
      // level 30.
      return l.rfind(std::to_string(level) + " ", 0) == 0 && l.find(part) != std::string::npos;
    });
  }

 private:
  class sink : public replay::log::listener {
   public:
    explicit sink(process_log_capture& owner) : owner_(owner) {}
    void write(int level, const std::string&, const std::string& text) override {
      std::lock_guard guard(owner_.lock_);
      owner_.lines_.push_back(std::to_string(level) + " " + text);
    }

   private:
    process_log_capture& owner_;
  };

  std::mutex lock_;
  std::vector<std::string> lines_;
};
