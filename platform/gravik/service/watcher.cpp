/*
 * Watches a folder tree with inotify on a thread of its own and hands each regular file that is
 * written and closed, or moved in, to on_file. The constructor opens the inotify queue and two
 * event counters and starts the thread. The thread first adds a watch on every folder without
 * reporting files, then calls on_ready and waits for events. New folders are walked with their
 * files reported, and a queue overflow walks the whole tree again. hold stops the reading of the
 * queue until it is released, and the destructor signals the stop counter and joins the thread
 * before it closes the descriptors.
 */
#include "watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes adding a watch fail on anything but a folder, IN_DONT_FOLLOW keeps it from
// following a link, and IN_EXCL_UNLINK drops events for files already unlinked.
constexpr std::uint32_t watch_mask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

watcher::watcher(fs::path root, handler on_file, std::function<void()> on_ready, std::function<void()> on_overflow)
    : root_(std::move(root)),
      on_file_(std::move(on_file)),
      on_ready_(std::move(on_ready)),
      on_overflow_(std::move(on_overflow)) {
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  wake_ = stop_ < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A constructor that throws runs no destructor, so whatever was already opened is closed here.
  if (wake_ < 0) {
    const int error = errno;
    if (stop_ >= 0) ::close(stop_);
    ::close(inotify_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    ::close(inotify_);
    ::close(stop_);
    ::close(wake_);
    throw;
  }
}

watcher::~watcher() {
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(stop_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_);
  ::close(stop_);
  ::close(wake_);
}

void watcher::hold(bool held) {
  held_ = held;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(wake_, &one, sizeof one);
}

void watcher::add_tree(const fs::path& folder, bool report_files) {
  if (stopping_) return;
  // The watch is added before the folder is listed, so a file created during the listing is seen
  // either in the listing or as an event.
  const int wd = ::inotify_add_watch(inotify_, folder.c_str(), watch_mask);
  if (wd < 0) return;
  folders_[wd] = folder;
  // Read with the types the folder listing gives: a user's many plain files cost no stat each.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (stopping_) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // Links are not followed, so a link is neither walked nor reported.
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR)
      add_tree(folder / e->d_name, report_files);
    else if (report_files && type == DT_REG)
      on_file_(folder / e->d_name);
  }
  ::closedir(dir);
}

void watcher::run() {
  add_tree(root_, false);
  if (stopping_) return;
  if (on_ready_) on_ready_();
  alignas(inotify_event) char buf[16384];
  for (;;) {
    // Held, the queue is not looked at: only the stop and a change of the hold wake the thread.
    pollfd p[3] = {{stop_, POLLIN, 0}, {wake_, POLLIN, 0}, {held_ ? -1 : inotify_, POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents) return;
    // A change of hold only wakes the poll: the counter is drained, and the loop rebuilds the poll
    // set with the new value of held_.
    if (p[1].revents) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
      continue;
    }
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n <= 0) continue;
    for (char* at = buf; at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      // Each record is the fixed header followed by len bytes of name.
      at += sizeof(inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        // Events were dropped, which and where unknown: every folder is looked at again. Later events (this
        // batch's rest included) still come, so at worst a file is handed over twice.
        if (on_overflow_) on_overflow_();
        add_tree(root_, true);
        if (stopping_) return;
        continue;
      }
      if (e->mask & IN_IGNORED) {
        folders_.erase(e->wd);
        continue;
      }
      const auto it = folders_.find(e->wd);
      // An event without a name concerns the watched folder itself and is skipped.
      if (it == folders_.end() || e->len == 0) continue;
      const fs::path path = it->second / e->name;
      if (e->mask & IN_ISDIR) {
        // A new folder may already hold files by the time its watch is added, so its files are
        // reported.
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) add_tree(path, true);
      } else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        on_file_(path);
      }
    }
  }
}

}  // namespace gravik
