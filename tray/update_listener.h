// The tray's end of the update service's notice pipe: the reader that opens the pipe, subscribes with the
// product code and reads one notice at a time, and the listener thread that hands each notice to its consumer.
//
// Reads and writes are overlapped and wait for the I/O or the reader's cancel event. A cancelled operation is
// waited for (GetOverlappedResult) before the reader leaves it, so the buffer and the OVERLAPPED, members of the
// reader, are never written after the read has given up on them.
//
// The listener keeps going past a notice it cannot use: a notice longer than max_notice bytes (its rest is read
// and dropped) and a notice that does not parse are logged ("skipped notice: %s") and the next one is read.
// When the pipe breaks (the service ended), it opens it again after a pause (1 s, doubling up to 60 s) and
// subscribes anew; only the cancel event (stop) ends it.
//
// Threads: the constructor opens the pipe on the caller's thread; the listener's thread reads and calls the
// consumer; stop may be called from any thread. The consumer must take the notice without blocking for long.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/exception.h"
#include "foundation/message_consumer.h"
#include "foundation/scoped_handle.h"
#include "foundation/thread.h"
#include "tray/common_update.h"

namespace service {

class update_pipe_reader {
 public:
  REPLAY_EXCEPTION_W_CLASS(canceled, ::replay::exception_w);
  // A notice that cannot be used; the pipe itself is still good.
  REPLAY_EXCEPTION_W_CLASS(bad_notice, ::replay::exception_w);

  static constexpr std::uint32_t max_notice = 5120;

  // Opens the pipe and subscribes with the product code. Throws replay::exception_w: "Failed to connect to
  // update notification service", "Failed to set pipe to message read mode", "failed to write to pipe: #%d",
  // "failed to complete pipe write: #%d"; canceled when the cancel event is set during the subscription.
  update_pipe_reader(const std::wstring& pipe_name, const std::wstring& product_code, HANDLE cancel_event);
  ~update_pipe_reader();

  // The next notice. Throws canceled, bad_notice (too long, or it does not parse: the reason in the text), or
  // replay::exception_w "failed to read from pipe: #%d" / "failed to complete pipe read: #%d".
  CommonUpdate::notice_ptr read_notice();

 private:
  // One overlapped operation on the pipe; answers the bytes transferred. more_data: the message goes on.
  DWORD transfer(bool reading, void* data, DWORD size, bool* more_data);

  CommonUpdate::notice_factory factory_;
  Toolkit::scoped_handle pipe_;
  Toolkit::scoped_handle io_event_;
  HANDLE cancel_event_;
  OVERLAPPED overlapped_{};
  char buffer_[max_notice];
};

class update_listener : public Toolkit::ThreadWorker {
 public:
  static constexpr unsigned stack_size = 204800;

  // Opens the pipe (suite.cfg's update end point) and subscribes, then starts the thread. Throws what the
  // reader's constructor throws.
  update_listener(const std::wstring& product_code, Toolkit::MessageConsumer<CommonUpdate::notice_ptr>& consumer);
  update_listener(const std::wstring& pipe_name, const std::wstring& product_code,
                  Toolkit::MessageConsumer<CommonUpdate::notice_ptr>& consumer);
  ~update_listener() override;

  std::uint32_t run() override;
  void stop() override;

 private:
  // False when stopped before the pipe could be opened again.
  bool reconnect();

  std::wstring pipe_name_;
  std::wstring product_code_;
  Toolkit::MessageConsumer<CommonUpdate::notice_ptr>& consumer_;
  Toolkit::scoped_handle cancel_event_;
  std::unique_ptr<update_pipe_reader> reader_;
  std::unique_ptr<Toolkit::Thread> thread_;
};

}  // namespace service
