// A program of the same user that watches a folder and, the moment the system reports an event on one name in it,
// renames another file over that name: what a hostile program can do between a check and the use of a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace platform::testing {

class rename_on_event {
 public:
  // `mask` is inotify's (IN_CLOSE_WRITE, IN_ACCESS, ...); the watch is in place when the constructor returns.
  // It gives up after a minute without the event.
  rename_on_event(const std::filesystem::path& folder, std::string name, std::uint32_t mask,
                  std::filesystem::path from);
  ~rename_on_event();
  rename_on_event(const rename_on_event&) = delete;
  rename_on_event& operator=(const rename_on_event&) = delete;

  // Waits for the watcher to end; true when it renamed `from` over the name.
  bool renamed();

 private:
  int watch_ = -1;
  std::atomic<bool> renamed_{false};
  std::thread program_;
};

}  // namespace platform::testing
