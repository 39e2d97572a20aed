// Real-time protection's eyes: an inotify watch on every folder below a root, kept up to date as folders
// come and go. Each file written and closed, or moved in, is handed to the handler on the watcher's own
// thread; so is every file of a folder that appears (it may have been filled before its watch was set).
//
// The constructor returns at once: the watches are placed on the watcher's thread (a user's folders may hold
// many thousands of files), and `on_ready` is called there once every folder below the root has its watch.
// Files written meanwhile in folders already watched are handed over after that. The destructor stops the
// thread (placing too) and returns after the handler's last call, never having called `on_ready` when it
// was stopped first. Symbolic links are never followed.
//
// The kernel queues a bounded number of events (fs.inotify.max_queued_events) and drops the rest when a burst
// outruns the thread, saying only that it did. Nothing written then may go unseen: on that word the watcher
// calls `on_overflow` and walks the whole tree again, handing over every file and watching every folder
// (folders made during the burst included), on its own thread like any event.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

namespace gravik {

class watcher {
 public:
  using handler = std::function<void(const std::filesystem::path& file)>;

  // Throws std::system_error when inotify cannot be set up or the thread cannot start (nothing is left open).
  watcher(std::filesystem::path root, handler on_file, std::function<void()> on_ready = nullptr,
          std::function<void()> on_overflow = nullptr);
  ~watcher();
  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;

  // For tests: while held, the thread reads no events and the kernel's queue fills (and overflows) as it would
  // behind a busy thread. Any thread; a batch already read is still handed over.
  void hold(bool held);

 private:
  void add_tree(const std::filesystem::path& folder, bool report_files);
  void run();

  std::filesystem::path root_;
  handler on_file_;
  std::function<void()> on_ready_;
  std::function<void()> on_overflow_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> held_{false};
  int inotify_ = -1;
  int stop_ = -1;
  int wake_ = -1;  // a change of held_
  std::map<int, std::filesystem::path> folders_;  // watch descriptor -> folder; the watcher thread's
  std::thread thread_;
};

}  // namespace gravik
