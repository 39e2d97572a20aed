// Real-time protection's eyes: an inotify watch on every folder below a root, kept up to date as folders
// come and go. Each file written and closed, or moved in, is handed to the handler on the watcher's own
// thread; so is every file of a folder that appears (it may have been filled before its watch was set).
//
// The watches are in place when the constructor returns. The destructor stops the thread and returns after
// the handler's last call. Symbolic links are never followed.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

namespace gravik {

class watcher {
 public:
  using handler = std::function<void(const std::filesystem::path& file)>;

  // Throws std::system_error when inotify cannot be set up.
  watcher(std::filesystem::path root, handler on_file);
  ~watcher();
  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;

 private:
  void add_tree(const std::filesystem::path& folder, bool report_files);
  void run();

  std::filesystem::path root_;
  handler on_file_;
  int inotify_ = -1;
  int stop_ = -1;
  std::map<int, std::filesystem::path> folders_;  // watch descriptor -> folder; the watcher thread's after start
  std::thread thread_;
};

}  // namespace gravik
