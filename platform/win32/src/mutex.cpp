// Mutexes: unnamed ones live in the process; named ones add a lock file shared with other processes (the
// design is described in synchapi.h).
#include "kernel_object.h"
#include "named_object.h"
#include "thread_identity.h"

#include <errhandlingapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace platform::win32 {
namespace {

constexpr char owned_marker = '1';
constexpr char released_marker = '0';

void drain(int fd) {
  std::uint64_t value;
  while (::read(fd, &value, sizeof value) > 0) {
  }
}

void post(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One mutex of this process: the owner thread and its recursion count, and for a named mutex the lock file.
class mutex_state : public std::enable_shared_from_this<mutex_state> {
 public:
  explicit mutex_state(std::unique_ptr<named::holder_file> file) : file_(std::move(file)) {
    free_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (file_) {
      // The owner marker is read and written through a shared mapping: no system call per acquire.
      struct stat st {};
      if (::fstat(file_->fd(), &st) == 0 && st.st_size < 1 && ::ftruncate(file_->fd(), 1) != 0) return;
      void* p = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, file_->fd(), 0);
      if (p != MAP_FAILED) marker_ = static_cast<volatile char*>(p);
    }
  }
  ~mutex_state() {
    if (free_fd_ >= 0) ::close(free_fd_);
    if (marker_) ::munmap(const_cast<char*>(marker_), 1);
  }
  mutex_state(const mutex_state&) = delete;
  mutex_state& operator=(const mutex_state&) = delete;

  bool usable() const { return free_fd_ >= 0 && (!file_ || marker_); }

  acquire_result try_acquire();
  // false with ERROR_NOT_OWNER when the calling thread does not own the mutex.
  bool release();
  // The calling thread ends while owning the mutex.
  void abandon();

  // The free descriptor is readable for as long as the mutex is free, and drained by the next owner: a thread
  // of this process that found the mutex owned and then polls can never sleep through a release, however many
  // threads compete between its try and its poll.
  void wake_waiters() {
    if (free_posted_) return;
    post(free_fd_);
    free_posted_ = true;
  }

  bool signalled() const {
    std::lock_guard guard(lock_);
    const DWORD me = current_thread_id();
    if (owner_ == me) return true;
    if (owner_ != 0) return false;
    return !file_ || named::byte_is_free(file_->fd(), named::ownership_byte);
  }

  int wait_fd() const {
    std::lock_guard guard(lock_);
    // Another thread of this process owns it: its release makes free_fd_ readable.
    // Otherwise the holder, if any, is another process, which cannot be polled.
    if (owner_ == 0 || owner_ == current_thread_id()) return -1;
    return free_fd_;
  }

 private:
  mutable std::mutex lock_;
  std::unique_ptr<named::holder_file> file_;
  // Written at a release or abandonment; drained by the next owner.
  int free_fd_ = -1;
  bool free_posted_ = false;
  volatile char* marker_ = nullptr;  // the lock file's first byte, shared with every process
  DWORD owner_ = 0;
  unsigned long count_ = 0;
  bool abandoned_ = false;  // unnamed mutexes: the last owner ended without releasing
};

// The mutexes the thread owns; what is left at the thread's end is abandoned.
struct owned_mutexes {
  std::vector<std::shared_ptr<mutex_state>> states;
  ~owned_mutexes() { abandon_owned_mutexes(); }
};
thread_local owned_mutexes owned;

acquire_result mutex_state::try_acquire() {
  std::lock_guard guard(lock_);
  const DWORD me = current_thread_id();
  if (owner_ == me) {
    ++count_;
    return acquire_result::acquired;
  }
  if (owner_ != 0) return acquire_result::not_signalled;
  bool abandoned = false;
  if (file_) {
    const int fd = file_->fd();
    if (!named::lock_byte(fd, named::ownership_byte, true, false)) {
      if (errno == EAGAIN || errno == EACCES) return acquire_result::not_signalled;
      SetLastError(ERROR_INVALID_HANDLE);
      return acquire_result::failed;
    }
    abandoned = *marker_ == owned_marker;
    *marker_ = owned_marker;
  } else {
    abandoned = abandoned_;
    abandoned_ = false;
  }
  owner_ = me;
  count_ = 1;
  if (free_posted_) {
    drain(free_fd_);
    free_posted_ = false;
  }
  owned.states.push_back(shared_from_this());
  return abandoned ? acquire_result::abandoned : acquire_result::acquired;
}

bool mutex_state::release() {
  std::shared_ptr<mutex_state> keep;  // dropped from the thread's list after the lock is let go
  {
    std::lock_guard guard(lock_);
    if (owner_ != current_thread_id()) {
      SetLastError(ERROR_NOT_OWNER);
      return false;
    }
    if (--count_ > 0) return true;
    owner_ = 0;
    if (file_) {
      *marker_ = released_marker;
      named::unlock_byte(file_->fd(), named::ownership_byte);
    }
    wake_waiters();
    auto& list = owned.states;
    auto it = std::find(list.begin(), list.end(), shared_from_this());
    if (it != list.end()) {
      keep = std::move(*it);
      list.erase(it);
    }
  }
  return true;
}

void mutex_state::abandon() {
  std::lock_guard guard(lock_);
  if (owner_ != current_thread_id()) return;
  owner_ = 0;
  count_ = 0;
  // The owner marker stays in the file: whoever takes the lock next, in any process, sees the abandonment.
  if (file_) named::unlock_byte(file_->fd(), named::ownership_byte);
  else abandoned_ = true;
  wake_waiters();
}

// A handle's view of a mutex: the rights it was opened with.
class mutex_object : public kernel_object {
 public:
  mutex_object(std::shared_ptr<mutex_state> state, DWORD access) : state_(std::move(state)), access_(access) {}

  bool waitable() const override { return true; }
  int wait_fd() const override { return state_->wait_fd(); }
  acquire_result try_acquire() override {
    if (!(access_ & SYNCHRONIZE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return acquire_result::failed;
    }
    return state_->try_acquire();
  }
  bool signalled() const override { return state_->signalled(); }
  void undo_acquire() override { state_->release(); }

  BOOL release() {
    if (!(access_ & MUTEX_MODIFY_STATE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return state_->release() ? TRUE : FALSE;
  }

 private:
  std::shared_ptr<mutex_state> state_;
  DWORD access_;
};

named::table<mutex_state>& named_mutexes() {
  static auto* t = new named::table<mutex_state>;  // never destroyed: handles may close during static destruction
  return *t;
}

// Creates or opens; null with the last error on failure. existed answers whether the mutex was there before.
std::shared_ptr<mutex_state> find_mutex(const std::wstring& name, bool create, bool& existed) {
  existed = false;
  if (name.empty()) {
    auto state = std::make_shared<mutex_state>(nullptr);
    if (!state->usable()) {
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return nullptr;
    }
    return state;
  }
  const auto path = named::object_path(name, ".mutex");
  if (path.empty()) return nullptr;
  return named_mutexes().find_or_make(path.string(), existed, [&]() -> std::shared_ptr<mutex_state> {
    bool created = false;
    auto file = named::holder_file::join(path, create, created, [](int fd) {
      // A new mutex: nobody owns it, whatever an owner that died with the last holder left behind.
      return ::pwrite(fd, &released_marker, 1, 0) == 1 && ::ftruncate(fd, 1) == 0;
    });
    if (!file) return nullptr;
    existed = !created;
    auto state = std::make_shared<mutex_state>(std::move(file));
    if (!state->usable()) {
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return nullptr;
    }
    return state;
  });
}

HANDLE create_mutex(BOOL initial_owner, const std::wstring& name) {
  bool existed = false;
  auto state = find_mutex(name, true, existed);
  if (!state) return nullptr;
  if (initial_owner && !existed) state->try_acquire();
  HANDLE h = register_handle(std::make_shared<mutex_object>(state, MUTEX_ALL_ACCESS));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE open_mutex(DWORD access, const std::wstring& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto state = find_mutex(name, false, existed);
  if (!state) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return register_handle(std::make_shared<mutex_object>(state, access));
}

}  // namespace

void abandon_owned_mutexes() {
  auto states = std::move(owned.states);
  owned.states.clear();
  for (auto& s : states) s->abandon();
}

}  // namespace platform::win32

using platform::win32::named::widen;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  return platform::win32::create_mutex(bInitialOwner, lpName ? widen(lpName) : std::wstring());
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  return platform::win32::create_mutex(bInitialOwner, lpName ? std::wstring(lpName) : std::wstring());
}

HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
  return platform::win32::open_mutex(dwDesiredAccess, lpName ? widen(lpName) : std::wstring());
}

HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  return platform::win32::open_mutex(dwDesiredAccess, lpName ? std::wstring(lpName) : std::wstring());
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = platform::win32::lookup_handle_as<platform::win32::mutex_object>(hMutex);
  if (!mutex) return FALSE;
  return mutex->release();
}
