/*
 * Connects the tray to the update service's notice pipe and passes each notice to a consumer on a
 * worker thread. The listener first makes a cancel event, then an update_pipe_reader, which opens
 * the pipe in message mode and subscribes by writing the product code, and then a Toolkit::Thread
 * that runs run(). run loops read_notice then consume. When the pipe fails, reconnect drops the
 * reader and builds a new one after a pause. Every blocking read, write and pause waits on the
 * shared cancel event as well, so stop() setting it ends whichever wait is in progress.
 */
#include "tray/update_listener.h"

#include <comdef.h>
#include <objbase.h>

#include <algorithm>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "foundation/unicode/unicode.h"

namespace service {

namespace {

// Manual-reset and unsignalled at first: once the cancel event is set it stays set, so every later
// wait in transfer and reconnect sees it, not only the first one.
HANDLE make_event() {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!h) throw replay::exception_w(L"Invalid handle, #%d", static_cast<int>(GetLastError()));
  return h;
}

// The pipe name is copied out while the suite file's lock is held; the lock and the file object go
// when the function returns.
std::wstring update_end_point() {
  config::suite suite(config::suite_cfg_path());
  config::suite::lock scope(suite);
  return suite->m_update_end_point;
}

}  // namespace

update_pipe_reader::update_pipe_reader(const std::wstring& pipe_name, const std::wstring& product_code,
                                       HANDLE cancel_event)
    : cancel_event_(cancel_event) {
  // Identification only: a server may learn who subscribes, never act as the tray's user. The layer also
  // refuses a server that is not the user's own or the machine's.
  const HANDLE pipe = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) throw replay::exception_w(L"Failed to connect to update notification service");
  // Handed to the scoped handle at once, so a throw in a later step still closes the pipe.
  pipe_.assign(pipe);
  // In message mode each ReadFile returns at most one notice and reports ERROR_MORE_DATA for the
  // rest of it; read_notice depends on that to find where a notice ends.
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr))
    throw replay::exception_w(L"Failed to set pipe to message read mode");
  io_event_.assign(make_event());
  std::string code = replay::unicode::to_narrow(product_code, CP_UTF8);
  // The subscription is the product code's UTF-8 bytes with no terminator; a cancel during this
  // write throws canceled out of the constructor.
  transfer(false, code.data(), static_cast<DWORD>(code.size()), nullptr);
}

update_pipe_reader::~update_pipe_reader() = default;

DWORD update_pipe_reader::transfer(bool reading, void* data, DWORD size, bool* more_data) {
  if (more_data) *more_data = false;
  // Cleared before each operation, because an overlapped call must not start with the Internal
  // fields a previous operation left behind.
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = io_event_.get();
  DWORD bytes = 0;
  const BOOL done = reading ? ReadFile(pipe_.get(), data, size, &bytes, &overlapped_)
                            : WriteFile(pipe_.get(), data, size, &bytes, &overlapped_);
  if (done) return bytes;
  DWORD error = GetLastError();
  // A message longer than size only counts as a partial success when the caller asked for
  // more_data; without it the error is thrown like any other.
  if (error == ERROR_MORE_DATA && more_data) {
    *more_data = true;
    return bytes;
  }
  if (error != ERROR_IO_PENDING)
    throw replay::exception_w(reading ? L"failed to read from pipe: #%d" : L"failed to write to pipe: #%d",
                              static_cast<int>(error));
  const HANDLE events[2] = {io_event_.get(), cancel_event_};
  // The I/O event is tested without waiting before each wait, so a completed operation wins over a
  // cancel that was set at the same moment.
  while (WaitForSingleObject(io_event_.get(), 0) != WAIT_OBJECT_0) {
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    // Index 1 is the cancel event; index 0 (the I/O event) ends the loop through the test above.
    if (which == WAIT_OBJECT_0 + 1) {
      CancelIoEx(pipe_.get(), &overlapped_);
      // The operation owns the buffer and the OVERLAPPED until it has completed, cancelled or not.
      GetOverlappedResult(pipe_.get(), &overlapped_, &bytes, TRUE);
      throw canceled(L"operation canceled");
    }
    if (which == WAIT_FAILED) {
      CancelIoEx(pipe_.get(), &overlapped_);
      GetOverlappedResult(pipe_.get(), &overlapped_, &bytes, TRUE);
      throw replay::exception_w(L"failed to complete pipe read: #%d", static_cast<int>(GetLastError()));
    }
  }
  // The I/O event is already set here, so this call returns at once with the byte count.
  if (GetOverlappedResult(pipe_.get(), &overlapped_, &bytes, TRUE)) return bytes;
  error = GetLastError();
  if (error == ERROR_MORE_DATA && more_data) {
    *more_data = true;
    return bytes;
  }
  throw replay::exception_w(reading ? L"failed to complete pipe read: #%d" : L"failed to complete pipe write: #%d",
                            static_cast<int>(error));
}

CommonUpdate::notice_ptr update_pipe_reader::read_notice() {
  bool more = false;
  // Example with a 12000-byte notice: this read gives 5120 bytes and more=true, the loop then
  // reads 5120 (more) and 1760 (done), and bad_notice reports 12000.
  const DWORD bytes = transfer(true, buffer_, max_notice, &more);
  if (more) {
    // The rest of an oversized notice is read and dropped, so that the next read starts at the next notice.
    std::uint64_t total = bytes;
    while (more) total += transfer(true, buffer_, max_notice, &more);
    throw bad_notice(L"notice of %I64u bytes, longer than %u", static_cast<unsigned long long>(total),
                     static_cast<unsigned>(max_notice));
  }
  std::wstring text;
  try {
    // The buffer has no terminator, so exactly bytes characters are taken. Conversion and parse
    // failures become bad_notice, which makes run skip the notice instead of reconnecting.
    text = replay::unicode::to_wide(std::string(buffer_, bytes), CP_UTF8);
    return CommonUpdate::parse_notice(factory_, text);
  } catch (const replay::exception_w& e) {
    throw bad_notice(e.message_w());
  } catch (const std::exception& e) {
    throw bad_notice(L"%S", e.what());
  }
}

update_listener::update_listener(const std::wstring& product_code,
                                 Toolkit::MessageConsumer<CommonUpdate::notice_ptr>& consumer)
    : update_listener(update_end_point(), product_code, consumer) {}

update_listener::update_listener(const std::wstring& pipe_name, const std::wstring& product_code,
                                 Toolkit::MessageConsumer<CommonUpdate::notice_ptr>& consumer)
    : pipe_name_(pipe_name), product_code_(product_code), consumer_(consumer) {
  // The cancel event comes first because the reader keeps its raw handle. The thread comes last,
  // so run never finds reader_ null.
  cancel_event_.assign(make_event());
  reader_ = std::make_unique<update_pipe_reader>(pipe_name_, product_code_, cancel_event_.get());
  thread_ = std::make_unique<Toolkit::Thread>(*this, stack_size);
}

update_listener::~update_listener() {
  thread_.reset();  // stops and waits for the thread
}

void update_listener::stop() { SetEvent(cancel_event_.get()); }

// reader_ is reset first, so the broken pipe is closed before the next attempt. Pauses run 1, 2,
// 4, 8, 16 and 32 s, then stay at 60 s; the pause is a wait on the cancel event, so stop ends it
// at once.
bool update_listener::reconnect() {
  reader_.reset();
  DWORD pause = 1000;
  for (;;) {
    if (WaitForSingleObject(cancel_event_.get(), pause) == WAIT_OBJECT_0) return false;
    try {
      reader_ = std::make_unique<update_pipe_reader>(pipe_name_, product_code_, cancel_event_.get());
      global_log::info("update listener: connected again");
      return true;
    } catch (const update_pipe_reader::canceled&) {
      // Stopped while the new reader was subscribing.
      return false;
    } catch (const replay::exception_w& e) {
      global_log::error_w(L"update listener: %s", e.message_w());
    }
    pause = std::min<DWORD>(pause * 2, 60000);
  }
}

std::uint32_t update_listener::run() {
  // Once per worker thread, paired with the CoUninitialize after the loop.
  CoInitialize(nullptr);
  for (;;) {
    CommonUpdate::notice_ptr notice;
    try {
      notice = reader_->read_notice();
    } catch (const update_pipe_reader::canceled&) {
      break;
    } catch (const update_pipe_reader::bad_notice& e) {
      global_log::error_w(L"skipped notice: %s", e.message_w());
      continue;
    } catch (const replay::exception_w& e) {
      global_log::error_w(L"thread error: %s", e.message_w());
      if (!reconnect()) break;
      continue;
    } catch (const _com_error& e) {
      global_log::error_w(L"thread com error: %s", e.ErrorMessage());
      if (!reconnect()) break;
      continue;
    } catch (const std::exception&) {
      global_log::error("thread error: std");
      if (!reconnect()) break;
      continue;
    } catch (...) {
      global_log::error("unhandled thread error");
      break;
    }
    // A consumer failure is logged and the loop goes on; the reader and the pipe are not touched.
    try {
      consumer_.consume(notice);
    } catch (const replay::exception_w& e) {
      global_log::error_w(L"consumer error: %s", e.message_w());
    } catch (...) {
      global_log::error("unhandled consumer error");
    }
  }
  CoUninitialize();
  return 0;
}

}  // namespace service
