// Folder change notifications over inotify (see fileapi.h).
//
// The handle's descriptor is an epoll set holding the inotify descriptor and a latch (an eventfd): it is
// readable while changes are pending or the latch is set. A wait that finds changes drains them and sets the
// latch, so the handle stays signalled until FindNextChangeNotification clears the latch; whatever happens
// after that drain stays queued in inotify and signals again.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <platform/paths.h>
#include <winerror.h>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "file_system.h"
#include "kernel_object.h"

namespace platform::win32 {
namespace {

// Owns the inotify descriptor, the eventfd latch and the epoll set over both, and closes all three
// when destroyed. latched_ tracks whether the eventfd counter is non-zero, so setting or clearing
// it touches the descriptor at most once.
class change_notification : public kernel_object {
 public:
  change_notification(int inotify, int latch, int set) : inotify_(inotify), latch_(latch), set_(set) {}
  ~change_notification() override {
    ::close(set_);
    ::close(latch_);
    ::close(inotify_);
  }
  // Copying is deleted because two copies would each close the same three descriptors.
  change_notification(const change_notification&) = delete;
  change_notification& operator=(const change_notification&) = delete;

  bool waitable() const override { return true; }
  // Waiters poll only the epoll set, which is readable while either inotify has queued events or
  // the latch counter is non-zero.
  int wait_fd() const override { return set_; }

  acquire_result try_acquire() override {
    std::lock_guard guard(lock_);
    // Draining empties the inotify queue, so the set's readiness then comes from the latch alone.
    // Acquiring does not clear the latch: every later wait succeeds until rearm.
    if (drain()) set_latch();
    return latched_ ? acquire_result::acquired : acquire_result::not_signalled;
  }

  bool signalled() const override {
    std::lock_guard guard(lock_);
    pollfd p{inotify_, POLLIN, 0};
    // Peeks with a zero-timeout poll instead of draining, so checking the state consumes no
    // events.
    return latched_ || ::poll(&p, 1, 0) > 0;
  }

  void rearm() {
    std::lock_guard guard(lock_);
    // Reading an eventfd returns its counter and resets it to zero. The guard skips a read that
    // would only fail with EAGAIN on the non-blocking descriptor. Events queued after the last
    // drain stay in inotify and signal the next wait.
    if (!latched_) return;
    uint64_t value;
    [[maybe_unused]] auto r = ::read(latch_, &value, sizeof value);
    latched_ = false;
  }

 private:
  // Reads every pending event; true when there was one.
  bool drain() {
    // The event contents are discarded; only whether a read returned bytes matters.
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    while (true) {
      const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      if (n > 0) {
        any = true;
        continue;
      }
      // The descriptor is non-blocking, so an empty queue ends the loop with EAGAIN instead of
      // blocking.
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    return any;
  }

  void set_latch() {
    // Writing only when unlatched keeps the counter at 1.
    if (latched_) return;
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(latch_, &one, sizeof one);
    latched_ = true;
  }

  // Mutable so the const signalled() can lock it.
  mutable std::mutex lock_;
  int inotify_, latch_, set_;
  bool latched_ = false;
};

// Filter bits with no entry here are ignored. A filter made only of such bits yields 0, which
// FindFirstChangeNotificationW rejects.
uint32_t inotify_mask(DWORD filter) {
  uint32_t mask = 0;
  if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
    mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (filter & (FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE)) mask |= IN_CLOSE_WRITE | IN_MODIFY;
  if (filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) mask |= IN_ATTRIB;
  return mask;
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter) {
  const uint32_t mask = inotify_mask(dwNotifyFilter);
  if (!lpPathName || mask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Only one directory is watched, so a request to watch the subtree fails with
  // ERROR_NOT_SUPPORTED.
  if (bWatchSubtree) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  const auto mapped = platform::paths::to_host(lpPathName);
  if (mapped.error || mapped.host.empty()) {
    // A mapping that reports no error but yields an empty host path is treated as a missing path.
    SetLastError(mapped.error ? mapped.error : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st{};
  if (::stat(mapped.host.c_str(), &st) != 0) {
    fail_errno(mapped.host);
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // IN_ONLYDIR makes the watch fail if the path stopped being a directory after the stat.
  if (::inotify_add_watch(inotify, mapped.host.c_str(), mask | IN_ONLYDIR) < 0) {
    const int err = errno;
    ::close(inotify);
    // ENOSPC here means the inotify watch limit was reached; both it and ENOMEM are reported as
    // memory shortage.
    SetLastError(err == ENOSPC || err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : error_from_errno(err, mapped.host));
    return INVALID_HANDLE_VALUE;
  }
  const int latch = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int set = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event a{}, b{};
  a.events = b.events = EPOLLIN;
  a.data.fd = inotify;
  b.data.fd = latch;
  if (latch < 0 || set < 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, inotify, &a) != 0 ||
      ::epoll_ctl(set, EPOLL_CTL_ADD, latch, &b) != 0) {
    // Closes whichever descriptors were created; inotify is valid at this point.
    if (latch >= 0) ::close(latch);
    if (set >= 0) ::close(set);
    ::close(inotify);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  return register_handle(std::make_shared<change_notification>(inotify, latch, set));
}

BOOL FindNextChangeNotification(HANDLE hChangeHandle) {
  auto object = lookup_handle_as<change_notification>(hChangeHandle);
  if (!object) return FALSE;
  object->rearm();
  return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE hChangeHandle) {
  // The type is checked first, so CloseHandle never closes a handle of another kind through this
  // call.
  if (!lookup_handle_as<change_notification>(hChangeHandle)) return FALSE;
  return CloseHandle(hChangeHandle);
}
