// Threads: a POSIX thread per CreateThread / _beginthreadex, with a waitable end.
#include "kernel_object.h"
#include "thread_identity.h"

#include <errhandlingapi.h>
#include <handleapi.h>
#include <process.h>
#include <processthreadsapi.h>
#include <winerror.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <limits.h>

namespace platform::win32 {
namespace {

// Signalled once its body returns. The eventfd then becomes readable, so waiters polling wait_fd
// wake.
class thread_object : public kernel_object {
 public:
  // If eventfd fails, the descriptor is -1; usable reports this before any thread is started.
  thread_object() : done_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~thread_object() override {
    if (done_fd_ >= 0) ::close(done_fd_);
  }

  bool usable() const { return done_fd_ >= 0; }

  bool waitable() const override { return true; }
  int wait_fd() const override { return done_fd_; }
  // Acquiring never resets the state, so once the thread has ended every waiter succeeds.
  acquire_result try_acquire() override {
    return signalled() ? acquire_result::acquired : acquire_result::not_signalled;
  }
  bool signalled() const override { return ended_.load(std::memory_order_acquire); }

  // Reads STILL_ACTIVE until finish runs.
  DWORD exit_code() const { return exit_code_.load(std::memory_order_acquire); }

  // The new thread's id, known only on that thread: it sets it first thing, and its creator waits for it. It
  // lives here, in what both threads own, since the creator may have returned before the notify is done.
  void set_id(DWORD id) {
    id_.store(id, std::memory_order_release);
    id_.notify_one();
  }
  DWORD wait_id() const {
    // Blocks while the id is still 0; set_id's store and notify release it. This depends on 0
    // never being a real id.
    id_.wait(0, std::memory_order_acquire);
    return id_.load(std::memory_order_acquire);
  }

  // The exit code is stored before the ended flag, so anyone who sees the thread as ended also
  // sees its code. The eventfd write comes last so that woken pollers find both.
  void finish(DWORD code) {
    exit_code_.store(code, std::memory_order_release);
    ended_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    while (::write(done_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  int done_fd_;
  std::atomic<DWORD> exit_code_{STILL_ACTIVE};
  std::atomic<bool> ended_{false};
  std::atomic<DWORD> id_{0};  // a thread's id is never 0
};

// The block holds its own reference, so the thread object outlives a handle closed while the
// thread runs.
struct start_block {
  std::shared_ptr<thread_object> thread;
  std::function<DWORD()> body;
};

// The block is freed when this returns. Owned mutexes are abandoned before finish, so a waiter
// woken by the end finds them already released.
void* thread_main(void* p) {
  std::unique_ptr<start_block> block(static_cast<start_block*>(p));
  block->thread->set_id(current_thread_id());
  const DWORD code = block->body();
  abandon_owned_mutexes();
  block->thread->finish(code);
  return nullptr;
}

// The thread's handle, or null with the last error; id receives the new thread's id.
HANDLE start_thread(std::size_t stack_size, std::function<DWORD()> body, DWORD* id) {
  auto thread = std::make_shared<thread_object>();
  if (!thread->usable()) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The thread is detached and never joined; its end is observed only through the thread object.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The size is rounded up to whole pages (5000 with 4096-byte pages gives 8192) and raised to
    // PTHREAD_STACK_MIN. A size of 0 keeps the default.
    std::size_t size = (stack_size + page - 1) / page * page;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    if (pthread_attr_setstacksize(&attr, size) != 0) {
      pthread_attr_destroy(&attr);
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  auto* block = new start_block{thread, std::move(body)};
  pthread_t handle;
  const int r = pthread_create(&handle, &attr, thread_main, block);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete block;
    // EAGAIN maps to ERROR_NOT_ENOUGH_MEMORY and any other failure to ERROR_INVALID_PARAMETER; the
    // block is deleted, since the thread never took it.
    SetLastError(r == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The id is handed back before the creator returns.
  const DWORD new_id = thread->wait_id();
  if (id) *id = new_id;
  return register_handle(std::move(thread));
}

}  // namespace

namespace {
// Each thread caches its gettid value after the first call.
thread_local DWORD cached_thread_id = 0;
// A forked child (tests fork) runs on a new thread whose cache still holds its parent's id.
const int fork_hook = pthread_atfork(nullptr, nullptr, [] { cached_thread_id = 0; });
}  // namespace

DWORD current_thread_id() {
  (void)fork_hook;
  // gettid never returns 0 for a live thread, so 0 can mark an empty cache.
  if (cached_thread_id == 0) cached_thread_id = static_cast<DWORD>(::gettid());
  return cached_thread_id;
}

}  // namespace platform::win32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD, LPDWORD lpThreadId) {
  // A null start routine fails with ERROR_INVALID_PARAMETER before any object is made.
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::win32::start_thread(
      dwStackSize, [lpStartAddress, lpParameter] { return lpStartAddress(lpParameter); }, lpThreadId);
}

// Failures are reported through errno with a return of 0. Only ERROR_NOT_ENOUGH_MEMORY becomes
// EAGAIN; every other start error, including running out of descriptors, becomes EINVAL.
std::uintptr_t _beginthreadex(void*, unsigned stack_size, unsigned(__stdcall* start_address)(void*), void* arglist,
                              unsigned, unsigned* thrdaddr) {
  if (!start_address) {
    errno = EINVAL;
    return 0;
  }
  DWORD id = 0;
  HANDLE h = platform::win32::start_thread(
      stack_size, [start_address, arglist] { return static_cast<DWORD>(start_address(arglist)); }, &id);
  if (!h) {
    errno = GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? EAGAIN : EINVAL;
    return 0;
  }
  if (thrdaddr) *thrdaddr = id;
  return reinterpret_cast<std::uintptr_t>(h);
}

// Handles that are not thread objects are refused. A running thread reports STILL_ACTIVE.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = platform::win32::lookup_handle_as<platform::win32::thread_object>(hThread);
  if (!thread) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->exit_code();
  return TRUE;
}

DWORD GetCurrentThreadId() { return platform::win32::current_thread_id(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// The current-thread and current-process pseudo-handles are fixed values (-2 and -1) and are never
// registered.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
