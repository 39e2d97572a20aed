// The client end of a named pipe (namedpipeapi.h) and overlapped operations on it (ioapiset.h).
//
// A pending operation runs on a thread of its own that waits for the socket or for a cancel, does the transfer
// into the caller's buffer, writes the OVERLAPPED and sets its event; GetOverlappedResult waits for that thread's
// completion, after which nothing touches the caller's memory any more.
#include "named_pipe.h"

#include <errhandlingapi.h>
#include <ioapiset.h>
#include <namedpipeapi.h>
#include <platform/paths.h>
#include <platform/rpc.h>
#include <poll.h>
#include <synchapi.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <winerror.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "rpc_wire.h"
#include "thread_identity.h"

namespace platform::win32 {

namespace {

// open_pipe_client turns "\\.\pipe\name" into the endpoint "\pipe\name" by cutting this prefix.
constexpr std::wstring_view pipe_prefix = L"\\\\.\\pipe\\";

// Sets the last error and returns FALSE, so callers can write return fail(code).
BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

// The socket and what is left of a message a read's buffer could not hold; shared with pending operations.
struct pipe_channel {
  // Pending-operation threads hold the channel through a shared_ptr, so the socket is closed only
  // after the handle and every such thread are gone.
  explicit pipe_channel(int descriptor) : fd(descriptor) {}
  ~pipe_channel() { ::close(fd); }
  const int fd;
  std::mutex lock;  // the leftover, and one transfer at a time per direction
  std::string leftover;
  bool has_leftover = false;
};

// One pending overlapped transfer. A write to the eventfd cancel_fd wakes its worker's poll. done
// is guarded by lock, and finished is notified once done is set.
struct pipe_operation {
  OVERLAPPED* overlapped = nullptr;
  DWORD thread = 0;  // the thread that started it (CancelIo)
  int cancel_fd = -1;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  ~pipe_operation() {
    if (cancel_fd >= 0) ::close(cancel_fd);
  }
  // Makes the eventfd readable. Repeated cancels only add to its counter, and the write's result
  // is ignored.
  void cancel() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(cancel_fd, &one, sizeof one);
  }
};

namespace {

// again means the transfer would block. The non-waiting calls below use it to fall back to a
// pending operation.
enum class attempt { done, again };

// One read of at most size bytes: the rest of a long message first, else the next message. status is the Win32
// result (0, ERROR_MORE_DATA, ERROR_BROKEN_PIPE...).
attempt try_read(pipe_channel& c, bool message_mode, char* buffer, DWORD size, bool wait, DWORD& status, DWORD& bytes) {
  // The lock covers the whole read, so another reader cannot interleave between the peek and the
  // receive, or while the leftover is consumed.
  std::lock_guard guard(c.lock);
  bytes = 0;
  // With a 10-byte message and 4-byte reads: the first read receives the message, copies 4 and
  // keeps 6. The second copies 4 and keeps 2. The third copies the last 2 and returns
  // ERROR_SUCCESS; in message mode the first two return ERROR_MORE_DATA.
  if (c.has_leftover) {
    bytes = static_cast<DWORD>(std::min<std::size_t>(size, c.leftover.size()));
    std::memcpy(buffer, c.leftover.data(), bytes);
    c.leftover.erase(0, bytes);
    c.has_leftover = !c.leftover.empty();
    status = c.has_leftover && message_mode ? ERROR_MORE_DATA : ERROR_SUCCESS;
    return attempt::done;
  }
  const int flags = wait ? 0 : MSG_DONTWAIT;
  ssize_t length;
  do {
    // With MSG_TRUNC, a peek into no buffer returns the full length of the next SOCK_SEQPACKET
    // record without consuming it, so whole can be sized exactly. A result of 0 means the peer
    // shut down, which is why empty messages are never sent.
    length = ::recv(c.fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | flags);
  } while (length < 0 && errno == EINTR);
  if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return attempt::again;
  if (length <= 0) {
    status = ERROR_BROKEN_PIPE;
    return attempt::done;
  }
  std::string whole(static_cast<std::size_t>(length), '\0');
  ssize_t got;
  do {
    // The peek showed a record is waiting, so this receive does not wait.
    got = ::recv(c.fd, whole.data(), whole.size(), MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    status = ERROR_BROKEN_PIPE;
    return attempt::done;
  }
  whole.resize(static_cast<std::size_t>(got));
  bytes = static_cast<DWORD>(std::min<std::size_t>(size, whole.size()));
  std::memcpy(buffer, whole.data(), bytes);
  if (whole.size() > bytes) {
    c.leftover = whole.substr(bytes);
    c.has_leftover = true;
    status = message_mode ? ERROR_MORE_DATA : ERROR_SUCCESS;
  } else {
    status = ERROR_SUCCESS;
  }
  return attempt::done;
}

// No channel lock is taken. A SOCK_SEQPACKET record is sent whole or not at all. MSG_NOSIGNAL
// turns a closed peer into EPIPE (ERROR_NO_DATA) instead of SIGPIPE, and a record too large for
// the socket gives EMSGSIZE (ERROR_INVALID_PARAMETER).
attempt try_write(pipe_channel& c, const char* data, DWORD size, bool wait, DWORD& status, DWORD& bytes) {
  bytes = 0;
  ssize_t sent;
  do {
    sent = ::send(c.fd, data, size, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return attempt::again;
  if (sent < 0) {
    status = errno == EMSGSIZE ? ERROR_INVALID_PARAMETER : ERROR_NO_DATA;
    return attempt::done;
  }
  bytes = static_cast<DWORD>(sent);
  status = ERROR_SUCCESS;
  return attempt::done;
}

// Internal holds the Win32 status and InternalHigh the byte count. Signalling the event is left to
// the caller.
void complete(OVERLAPPED* o, DWORD status, DWORD bytes) {
  o->Internal = status;
  o->InternalHigh = bytes;
}

}  // namespace

pipe_object::pipe_object(int fd, bool readable, bool writable, bool overlapped)
    : channel_(std::make_shared<pipe_channel>(fd)), readable_(readable), writable_(writable), overlapped_(overlapped) {}

// Operation threads keep their own references to the channel and operation, so they can finish
// after the object is gone.
pipe_object::~pipe_object() {
  // Closing the handle cancels what is still pending; the operations complete on their own threads.
  std::lock_guard guard(lock_);
  for (auto& op : operations_) op->cancel();
}

// transfer reads the mode once per call, so a change affects only later transfers, not pending
// ones.
void pipe_object::set_message_mode(bool on) { message_mode_ = on; }

// Takes one of three paths. Without an OVERLAPPED, or on a handle not opened for overlapped use,
// it blocks. Otherwise it first tries without waiting and completes at once, setting the event. If
// that would block, it leaves a worker thread pending and returns FALSE with ERROR_IO_PENDING.
BOOL pipe_object::transfer(bool reading, void* buffer, DWORD size, LPDWORD transferred, LPOVERLAPPED o) {
  if (transferred) *transferred = 0;
  if (reading ? !readable_ : !writable_) return fail(ERROR_ACCESS_DENIED);
  if (!buffer && size) return fail(ERROR_INVALID_PARAMETER);
  if (!reading && size == 0) return fail(ERROR_INVALID_PARAMETER);  // an empty message is not carried
  const bool message_mode = message_mode_;
  DWORD status = 0, bytes = 0;
  auto run = [&](bool wait) {
    return reading ? try_read(*channel_, message_mode, static_cast<char*>(buffer), size, wait, status, bytes)
                   : try_write(*channel_, static_cast<const char*>(buffer), size, wait, status, bytes);
  };
  if (!o || !overlapped_) {
    run(true);
    if (transferred) *transferred = bytes;
    // The OVERLAPPED is filled even on this path, because GetOverlappedResult reads Internal and
    // InternalHigh when no pending operation is recorded.
    if (o) complete(o, status, bytes);
    return status == ERROR_SUCCESS ? TRUE : fail(status);
  }
  if (run(false) == attempt::done) {
    complete(o, status, bytes);
    if (o->hEvent) SetEvent(o->hEvent);
    if (transferred) *transferred = bytes;
    return status == ERROR_SUCCESS ? TRUE : fail(status);
  }

  auto op = std::make_shared<pipe_operation>();
  op->overlapped = o;
  op->thread = current_thread_id();
  op->cancel_fd = ::eventfd(0, EFD_CLOEXEC);
  if (op->cancel_fd < 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
  // Marked pending before the worker starts, and the event is reset, so the event signals only
  // this operation's completion.
  o->Internal = ERROR_IO_PENDING;
  o->InternalHigh = 0;
  if (o->hEvent) ResetEvent(o->hEvent);
  {
    std::lock_guard guard(lock_);
    // Finished operations nobody collected through result are dropped here, which keeps the list
    // from growing.
    std::erase_if(operations_, [](const std::shared_ptr<pipe_operation>& p) {
      std::lock_guard g(p->lock);
      return p->done;
    });
    operations_.push_back(op);
  }
  const HANDLE event = o->hEvent;
  try {
    // The worker captures raw pointers to the caller's buffer and OVERLAPPED. Both must stay valid
    // until the operation completes, which result waits for.
    std::thread([op, channel = channel_, reading, message_mode, buffer, size, event] {
      // Starts as ERROR_OPERATION_ABORTED with zero bytes, which is what a cancelled operation
      // reports.
      DWORD status = ERROR_OPERATION_ABORTED, bytes = 0;
      for (;;) {
        pollfd p[2] = {{channel->fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0}, {op->cancel_fd, POLLIN, 0}};
        // poll reports hang-up and errors in revents even when they were not requested. A closed
        // peer therefore wakes the loop, and the transfer then reports ERROR_BROKEN_PIPE.
        if (::poll(p, 2, -1) < 0 && errno != EINTR) {
          status = ERROR_BROKEN_PIPE;
          break;
        }
        // Cancellation is checked first, so it wins even when the socket is ready at the same
        // moment.
        if (p[1].revents) break;  // cancelled: nothing transferred
        if (!p[0].revents) continue;
        const attempt a = reading
                              ? try_read(*channel, message_mode, static_cast<char*>(buffer), size, false, status, bytes)
                              : try_write(*channel, static_cast<const char*>(buffer), size, false, status, bytes);
        // again after readiness means another reader or writer got there first, so the loop polls
        // again.
        if (a == attempt::done) break;
      }
      // Complete, signalled and reported in one step: whoever sees the event set, or the operation done, sees both.
      {
        std::lock_guard guard(op->lock);
        complete(op->overlapped, status, bytes);
        if (event) SetEvent(event);
        op->done = true;
      }
      op->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard guard(lock_);
    operations_.pop_back();
    o->Internal = ERROR_NOT_ENOUGH_MEMORY;
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return fail(ERROR_IO_PENDING);
}

// Operations are matched by the OVERLAPPED's address.
std::shared_ptr<pipe_operation> pipe_object::find(LPOVERLAPPED o) {
  std::lock_guard guard(lock_);
  for (auto& op : operations_)
    if (op->overlapped == o) return op;
  return nullptr;
}

// When a pending operation is found, this waits for it (or fails with ERROR_IO_INCOMPLETE when
// wait is false) and removes it. The status and count are then read from the OVERLAPPED, which is
// also all that remains for transfers that completed at once.
BOOL pipe_object::result(LPOVERLAPPED o, LPDWORD transferred, BOOL wait) {
  if (auto op = find(o)) {
    std::unique_lock guard(op->lock);
    if (!op->done && !wait) return fail(ERROR_IO_INCOMPLETE);
    op->finished.wait(guard, [&] { return op->done; });
    guard.unlock();
    std::lock_guard list(lock_);
    std::erase(operations_, op);
  }
  if (transferred) *transferred = static_cast<DWORD>(o->InternalHigh);
  const auto status = static_cast<DWORD>(o->Internal);
  return status == ERROR_SUCCESS ? TRUE : fail(status);
}

// A null o matches every operation. Only unfinished operations are cancelled. CancelIo
// (this_thread_only) succeeds even when nothing matched, while CancelIoEx fails with
// ERROR_NOT_FOUND.
BOOL pipe_object::cancel(LPOVERLAPPED o, bool this_thread_only) {
  std::lock_guard guard(lock_);
  bool any = false;
  for (auto& op : operations_) {
    if ((o && op->overlapped != o) || (this_thread_only && op->thread != current_thread_id())) continue;
    std::lock_guard g(op->lock);
    if (op->done) continue;
    op->cancel();
    any = true;
  }
  return any || this_thread_only ? TRUE : fail(ERROR_NOT_FOUND);
}

bool is_pipe_name(LPCWSTR name) {
  const std::wstring_view n(name);
  // Requires at least one character after the prefix, which paths::names_equal compares.
  return n.size() > pipe_prefix.size() && paths::names_equal(n.substr(0, pipe_prefix.size()), pipe_prefix);
}

namespace {

// A connected SOCK_SEQPACKET socket to the pipe's server, or -1 with errno.
int connect_pipe(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The path and its terminating NUL must fit sun_path; a longer path is reported as ENOENT, so
  // the caller sees ERROR_FILE_NOT_FOUND.
  if (p.empty() || p.size() >= sizeof addr.sun_path) {
    errno = ENOENT;
    return -1;
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // errno is saved because close may change it.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

// Only OPEN_EXISTING is accepted. On ENOENT or ECONNREFUSED, the function asks for the pipe's
// service to be started and connects once more. EPROTOTYPE becomes access denied, and every other
// connect failure becomes ERROR_FILE_NOT_FOUND. A connected peer that peer_is_trusted rejects is
// closed.
HANDLE open_pipe_client(LPCWSTR name, DWORD access, DWORD disposition, DWORD flags) {
  auto fail_handle = [](DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  if (disposition != OPEN_EXISTING) return fail_handle(ERROR_INVALID_PARAMETER);
  const std::wstring endpoint = L"\\pipe\\" + std::wstring(std::wstring_view(name).substr(pipe_prefix.size()));
  const auto path = platform::rpc::pipe_socket_path(endpoint);
  if (path.empty()) return fail_handle(ERROR_INVALID_NAME);
  int fd = connect_pipe(path);
  if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED) && platform::rpc::wire::start_service_for_pipe(name))
    fd = connect_pipe(path);
  if (fd < 0) return fail_handle(errno == EPROTOTYPE ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  if (!platform::rpc::wire::peer_is_trusted(fd)) {
    ::close(fd);
    return fail_handle(ERROR_ACCESS_DENIED);
  }
  // GENERIC_ALL grants both directions; a direction left out makes transfer fail with
  // ERROR_ACCESS_DENIED.
  const bool readable = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  const bool writable = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
  SetLastError(ERROR_SUCCESS);
  return register_handle(std::make_shared<pipe_object>(fd, readable, writable, (flags & FILE_FLAG_OVERLAPPED) != 0));
}

}  // namespace platform::win32

using namespace platform::win32;

// Only the read mode can be changed; any collection count or timeout is refused.
BOOL SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD lpMaxCollectionCount,
                             LPDWORD lpCollectDataTimeout) {
  auto pipe = lookup_handle_as<pipe_object>(hNamedPipe);
  if (!pipe) return FALSE;
  if (lpMaxCollectionCount || lpCollectDataTimeout) return fail(ERROR_INVALID_PARAMETER);
  if (lpMode) {
    if (*lpMode != PIPE_READMODE_BYTE && *lpMode != PIPE_READMODE_MESSAGE) return fail(ERROR_INVALID_PARAMETER);
    pipe->set_message_mode(*lpMode == PIPE_READMODE_MESSAGE);
  }
  return TRUE;
}

// Handles that are not pipes never leave an operation pending, so their OVERLAPPED already holds
// the final result.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  if (!lpOverlapped) return fail(ERROR_INVALID_PARAMETER);
  if (auto object = lookup_handle(hFile)) {
    if (auto* pipe = dynamic_cast<pipe_object*>(object.get()))
      return pipe->result(lpOverlapped, lpNumberOfBytesTransferred, bWait);
  } else {
    return FALSE;
  }
  // Operations on other handles completed when their call returned.
  if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  const auto status = static_cast<DWORD>(lpOverlapped->Internal);
  return status == ERROR_SUCCESS ? TRUE : fail(status);
}

// Non-pipe handles have nothing pending, so CancelIo succeeds, while CancelIoEx fails with
// ERROR_NOT_FOUND.
BOOL CancelIo(HANDLE hFile) {
  auto object = lookup_handle(hFile);
  if (!object) return FALSE;
  if (auto* pipe = dynamic_cast<pipe_object*>(object.get())) return pipe->cancel(nullptr, true);
  return TRUE;
}

BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
  auto object = lookup_handle(hFile);
  if (!object) return FALSE;
  if (auto* pipe = dynamic_cast<pipe_object*>(object.get())) return pipe->cancel(lpOverlapped, false);
  return fail(ERROR_NOT_FOUND);
}
