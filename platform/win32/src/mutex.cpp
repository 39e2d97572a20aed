// Mutexes (the design is described in synchapi.h). The lock is a robust POSIX mutex: in the lock file's shared
// mapping for a named mutex, so that every process of the machine locks the same word and the kernel marks it
// when its owner dies; in the process's memory for an unnamed one. Above it, per process, the owning thread
// and its recursion count, and the wake-up descriptor of waits on several objects, made and written only when
// someone waits that way.
#include <errhandlingapi.h>
#include <pthread.h>
#include <synchapi.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "kernel_object.h"
#include "named_object.h"
#include "thread_identity.h"

namespace platform::win32 {
namespace {

// The lock file's content (an unnamed mutex keeps one in the heap).
struct lock_block {
  pthread_mutex_t mutex;
  // Set by a thread that ends owning the mutex, just before it unlocks it, and cleared by the next owner, in
  // whichever process, which reports the abandonment. A process that dies owning the mutex leaves it marked by
  // the kernel instead (EOWNERDEAD).
  std::uint32_t abandoned;
};

// Gives a lock block its first state: free, never abandoned.
bool initialise(lock_block* block, bool shared) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(&attributes, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(&block->mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  block->abandoned = 0;
  return ok;
}

lock_block* map_block(int fd) {
  void* p = ::mmap(nullptr, sizeof(lock_block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<lock_block*>(p);
}

// A new named mutex: nobody owns it, whatever an owner that died with the last holder left behind.
bool initialise_file(int fd) {
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(lock_block)) != 0) return false;
  lock_block* block = map_block(fd);
  if (!block) return false;
  const bool ok = initialise(block, true);
  ::munmap(block, sizeof(lock_block));
  return ok;
}

timespec monotonic_time(std::chrono::steady_clock::time_point t) {
  // The steady clock counts from CLOCK_MONOTONIC's origin, the clock the timed lock is told to use.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// One mutex of this process.
class mutex_state {
 public:
  // Unnamed: a private lock block. Null when it cannot be made.
  static std::shared_ptr<mutex_state> make_unnamed() {
    auto block = std::make_unique<lock_block>();
    if (!initialise(block.get(), false)) return nullptr;
    return std::shared_ptr<mutex_state>(new mutex_state(nullptr, block.release()));
  }
  // Named: the lock file's mapped block. Null when the file is not a mutex's.
  static std::shared_ptr<mutex_state> make_named(std::unique_ptr<named::holder_file> file) {
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof(lock_block))) return nullptr;
    lock_block* block = map_block(file->fd());
    if (!block) return nullptr;
    return std::shared_ptr<mutex_state>(new mutex_state(std::move(file), block));
  }

  ~mutex_state() {
    if (file_) {
      ::munmap(block_, sizeof(lock_block));
    } else {
      pthread_mutex_destroy(&block_->mutex);
      delete block_;
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  mutex_state(const mutex_state&) = delete;
  mutex_state& operator=(const mutex_state&) = delete;

  // self is the caller's reference to this state: the owning thread keeps one while it owns the mutex.
  acquire_result try_acquire(const std::shared_ptr<mutex_state>& self);
  // Blocks until owned or the deadline passes (not_signalled).
  acquire_result acquire_until(const std::shared_ptr<mutex_state>& self, bool infinite,
                               std::chrono::steady_clock::time_point deadline);
  // false with ERROR_NOT_OWNER when the calling thread does not own the mutex.
  bool release();
  // The calling thread ends while owning the mutex.
  void abandon();

  bool signalled();

  int wait_fd() const {
    // Another thread of this process owns it: its release writes the wake-up descriptor. Otherwise the holder,
    // if any, is another process, which cannot be polled.
    const DWORD owner = owner_.load(std::memory_order_relaxed);
    if (owner == 0 || owner == current_thread_id()) return -1;
    return wake_fd_.load(std::memory_order_acquire);
  }
  void begin_wait() {
    if (wake_fd_.load(std::memory_order_acquire) < 0) {
      std::lock_guard guard(wake_lock_);
      if (wake_fd_.load(std::memory_order_relaxed) < 0)
        wake_fd_.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::memory_order_release);
    }
    waiters_.fetch_add(1, std::memory_order_seq_cst);
  }
  void end_wait() { waiters_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  mutex_state(std::unique_ptr<named::holder_file> file, lock_block* block) : file_(std::move(file)), block_(block) {}

  // The lock returned 0 or EOWNERDEAD: the calling thread owns the mutex now.
  acquire_result took(int locked, const std::shared_ptr<mutex_state>& self);
  // After an unlock: wakes the waits that poll the descriptor, if any.
  void wake_waiters();
  // Before a try: forgets an earlier wake-up, so that a waiter that then fails sleeps until the next release.
  void consume_wake_up();

  std::unique_ptr<named::holder_file> file_;  // null for an unnamed mutex
  lock_block* block_;
  std::atomic<DWORD> owner_{0};  // the owning thread of this process, or 0
  unsigned long count_ = 0;      // the owner's recursion; touched by the owner only

  // Waits on several objects poll wake_fd_; a release writes it while waiters_ is not 0. wake_posted_ is
  // true while it holds a write nobody has consumed. The descriptor is made by the first such wait.
  std::atomic<int> waiters_{0};
  std::atomic<bool> wake_posted_{false};
  std::atomic<int> wake_fd_{-1};
  std::mutex wake_lock_;
};

// The mutexes the thread owns, each kept alive while owned; what is left at the thread's end is abandoned.
struct owned_mutexes {
  std::vector<std::shared_ptr<mutex_state>> states;
  ~owned_mutexes() { abandon_owned_mutexes(); }
};
thread_local owned_mutexes owned;

void forget_owned(mutex_state* state) {
  auto& list = owned.states;
  auto it = std::find_if(list.rbegin(), list.rend(), [&](const auto& s) { return s.get() == state; });
  if (it == list.rend()) return;
  std::shared_ptr<mutex_state> keep = std::move(*it);  // may be the last reference: released after the erase
  list.erase(std::next(it).base());
}

acquire_result mutex_state::took(int locked, const std::shared_ptr<mutex_state>& self) {
  bool abandoned = block_->abandoned != 0;
  if (locked == EOWNERDEAD) {
    pthread_mutex_consistent(&block_->mutex);
    abandoned = true;
  }
  block_->abandoned = 0;
  owner_.store(current_thread_id(), std::memory_order_relaxed);
  count_ = 1;
  owned.states.push_back(self);
  return abandoned ? acquire_result::abandoned : acquire_result::acquired;
}

acquire_result mutex_state::try_acquire(const std::shared_ptr<mutex_state>& self) {
  if (owner_.load(std::memory_order_relaxed) == current_thread_id()) {
    ++count_;
    return acquire_result::acquired;
  }
  if (wake_posted_.load(std::memory_order_relaxed)) consume_wake_up();
  const int r = pthread_mutex_trylock(&block_->mutex);
  if (r == EBUSY) return acquire_result::not_signalled;
  if (r != 0 && r != EOWNERDEAD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return acquire_result::failed;
  }
  return took(r, self);
}

acquire_result mutex_state::acquire_until(const std::shared_ptr<mutex_state>& self, bool infinite,
                                          std::chrono::steady_clock::time_point deadline) {
  if (owner_.load(std::memory_order_relaxed) == current_thread_id()) {
    ++count_;
    return acquire_result::acquired;
  }
  int r;
  if (infinite) {
    r = pthread_mutex_lock(&block_->mutex);
  } else {
    const timespec until = monotonic_time(deadline);
    r = pthread_mutex_clocklock(&block_->mutex, CLOCK_MONOTONIC, &until);
  }
  if (r == ETIMEDOUT) return acquire_result::not_signalled;
  if (r != 0 && r != EOWNERDEAD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return acquire_result::failed;
  }
  return took(r, self);
}

bool mutex_state::release() {
  if (owner_.load(std::memory_order_relaxed) != current_thread_id()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--count_ > 0) return true;
  owner_.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&block_->mutex);
  wake_waiters();
  forget_owned(this);
  return true;
}

void mutex_state::abandon() {
  if (owner_.load(std::memory_order_relaxed) != current_thread_id()) return;
  owner_.store(0, std::memory_order_relaxed);
  count_ = 0;
  block_->abandoned = 1;
  pthread_mutex_unlock(&block_->mutex);
  wake_waiters();
}

bool mutex_state::signalled() {
  const DWORD owner = owner_.load(std::memory_order_relaxed);
  if (owner == current_thread_id()) return true;
  if (owner != 0) return false;
  if (wake_posted_.load(std::memory_order_relaxed)) consume_wake_up();
  // Free when it can be locked now; the look keeps what it learns of a dead owner for the next owner.
  const int r = pthread_mutex_trylock(&block_->mutex);
  if (r != 0 && r != EOWNERDEAD) return false;
  if (r == EOWNERDEAD) {
    pthread_mutex_consistent(&block_->mutex);
    block_->abandoned = 1;
  }
  pthread_mutex_unlock(&block_->mutex);
  wake_waiters();
  return true;
}

void mutex_state::wake_waiters() {
  // A waiter counts itself before its last try, a release unlocks before it looks at the count: one of the two
  // always sees the other.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard guard(wake_lock_);
  const int fd = wake_fd_.load(std::memory_order_relaxed);
  if (fd < 0 || wake_posted_.load(std::memory_order_relaxed)) return;
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  wake_posted_.store(true, std::memory_order_relaxed);
}

void mutex_state::consume_wake_up() {
  std::lock_guard guard(wake_lock_);
  if (!wake_posted_.load(std::memory_order_relaxed)) return;
  std::uint64_t value;
  while (::read(wake_fd_.load(std::memory_order_relaxed), &value, sizeof value) > 0) {
  }
  wake_posted_.store(false, std::memory_order_relaxed);
}

// A handle's view of a mutex: the rights it was opened with.
class mutex_object final : public kernel_object {
 public:
  mutex_object(std::shared_ptr<mutex_state> state, DWORD access) : state_(std::move(state)), access_(access) {}

  bool waitable() const override { return true; }
  int wait_fd() const override { return state_->wait_fd(); }
  void begin_wait() override { state_->begin_wait(); }
  void end_wait() override { state_->end_wait(); }
  acquire_result try_acquire() override {
    if (!may_wait()) return acquire_result::failed;
    return state_->try_acquire(state_);
  }
  bool waits_alone() const override { return true; }
  acquire_result wait_alone(bool infinite, std::chrono::steady_clock::time_point deadline) override {
    if (!may_wait()) return acquire_result::failed;
    return state_->acquire_until(state_, infinite, deadline);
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
  bool may_wait() const {
    if (access_ & SYNCHRONIZE) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }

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
    auto state = mutex_state::make_unnamed();
    if (!state) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return state;
  }
  const auto path = named::object_path(name, ".mutex");
  if (path.empty()) return nullptr;
  return named_mutexes().find_or_make(path.string(), existed, [&]() -> std::shared_ptr<mutex_state> {
    bool created = false;
    auto file = named::holder_file::join(path, create, created, initialise_file);
    if (!file) return nullptr;
    existed = !created;
    auto state = mutex_state::make_named(std::move(file));
    if (!state) SetLastError(ERROR_INVALID_HANDLE);  // not a mutex's lock file (another kind, or damaged)
    return state;
  });
}

HANDLE create_mutex(BOOL initial_owner, const std::wstring& name) {
  bool existed = false;
  auto state = find_mutex(name, true, existed);
  if (!state) return nullptr;
  if (initial_owner && !existed) state->try_acquire(state);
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
