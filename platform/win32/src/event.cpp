// Events: an eventfd for unnamed ones, a FIFO beside a lock file for named ones (see synchapi.h).
#include "kernel_object.h"
#include "named_object.h"

#include <errhandlingapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::win32 {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN);
}

// Takes whatever signal the descriptor holds; true when there was one.
bool drain(int fd) {
  unsigned char buffer[64];
  bool took = false;
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) took = true;
  }
  return took;
}

// The signal of one event, shared by every handle of it in this process.
class event_state {
 public:
  // Unnamed: an eventfd.
  explicit event_state(bool manual) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), manual_(manual) {}
  // Named: the FIFO (open for reading and writing, so that it never sees end of file) and the lock file.
  // The kind of a named event is its first holder's in this process.
  event_state(int fifo, std::unique_ptr<named::holder_file> file, bool manual)
      : fd_(fifo), file_(std::move(file)), manual_(manual) {}
  ~event_state() {
    if (fd_ >= 0) ::close(fd_);
  }
  event_state(const event_state&) = delete;
  event_state& operator=(const event_state&) = delete;

  bool usable() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool manual() const { return manual_; }

  bool set() {
    state_guard guard(*this);
    if (file_) {
      // At most one byte in the FIFO: a set event set again stays set once.
      int pending = 0;
      if (::ioctl(fd_, FIONREAD, &pending) != 0) return false;
      if (pending > 0) return true;
      const unsigned char one = 1;
      return ::write(fd_, &one, 1) == 1;
    }
    const std::uint64_t one = 1;
    return ::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
  }

  void reset() {
    state_guard guard(*this);
    drain(fd_);
  }

  bool take() { return drain(fd_); }

 private:
  // Changes of a named event's state are serialised between processes, so that two setters leave one byte.
  class state_guard {
   public:
    explicit state_guard(event_state& e) : fd_(e.file_ ? e.file_->fd() : -1) {
      if (fd_ >= 0) named::lock_byte(fd_, named::state_byte, true, true);
    }
    ~state_guard() {
      if (fd_ >= 0) named::unlock_byte(fd_, named::state_byte);
    }

   private:
    int fd_;
  };

  int fd_;
  std::unique_ptr<named::holder_file> file_;
  bool manual_;
};

class event_object : public kernel_object {
 public:
  explicit event_object(std::shared_ptr<event_state> state) : state_(std::move(state)), manual_(state_->manual()) {}

  bool waitable() const override { return true; }
  int wait_fd() const override { return state_->fd(); }
  acquire_result try_acquire() override {
    if (manual_) return readable(state_->fd()) ? acquire_result::acquired : acquire_result::not_signalled;
    return state_->take() ? acquire_result::acquired : acquire_result::not_signalled;
  }
  bool signalled() const override { return readable(state_->fd()); }
  void undo_acquire() override {
    if (!manual_) state_->set();
  }

  event_state& state() { return *state_; }

 private:
  std::shared_ptr<event_state> state_;
  bool manual_;
};

named::table<event_state>& named_events() {
  static auto* t = new named::table<event_state>;  // never destroyed: handles may close during static destruction
  return *t;
}

// With create cleared, an event that no process holds is not made (null, ERROR_FILE_NOT_FOUND).
std::shared_ptr<event_state> make_named(const std::wstring& name, bool manual, bool initial, bool& existed,
                                        bool create = true) {
  const auto lock_path = named::object_path(name, ".event");
  if (lock_path.empty()) return nullptr;
  auto fifo_path = lock_path;
  fifo_path.replace_extension(".fifo");
  return named_events().find_or_make(lock_path.string(), existed, [&]() -> std::shared_ptr<event_state> {
    int fifo = -1;
    bool created = false;
    auto file = named::holder_file::join(lock_path, create, created, [&](int) {
      // Nobody holds the event: make its FIFO anew, so that no signal of an earlier life survives.
      ::unlink(fifo_path.c_str());
      return ::mkfifo(fifo_path.c_str(), 0600) == 0;
    });
    if (!file) return nullptr;
    fifo = ::open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fifo < 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    existed = !created;
    auto state = std::make_shared<event_state>(fifo, std::move(file), manual);
    if (created && initial) state->set();
    return state;
  });
}

HANDLE create_event(BOOL manual, BOOL initial, const std::wstring& name) {
  bool existed = false;
  std::shared_ptr<event_state> state;
  if (name.empty()) {
    state = std::make_shared<event_state>(manual != FALSE);
    if (!state->usable()) {
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return nullptr;
    }
    if (initial) state->set();
  } else {
    state = make_named(name, manual != FALSE, initial != FALSE, existed);
    if (!state) return nullptr;
  }
  HANDLE h = register_handle(std::make_shared<event_object>(std::move(state)));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE open_event(const std::wstring& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  // The manual flag of an event opened here is the one its creator chose: the FIFO keeps the state, and a
  // handle that opens an existing event only sets, resets or waits on it as its holders do.
  auto state = make_named(name, true, false, existed, false);
  if (!state) return nullptr;
  HANDLE h = register_handle(std::make_shared<event_object>(std::move(state)));
  SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace
}  // namespace platform::win32

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
  return platform::win32::open_event(lpName ? std::wstring(lpName) : std::wstring());
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return platform::win32::create_event(bManualReset, bInitialState,
                                       lpName ? platform::win32::named::widen(lpName) : std::wstring());
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return platform::win32::create_event(bManualReset, bInitialState, lpName ? std::wstring(lpName) : std::wstring());
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = platform::win32::lookup_handle_as<platform::win32::event_object>(hEvent);
  if (!event) return FALSE;
  if (!event->state().set()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = platform::win32::lookup_handle_as<platform::win32::event_object>(hEvent);
  if (!event) return FALSE;
  event->state().reset();
  return TRUE;
}
