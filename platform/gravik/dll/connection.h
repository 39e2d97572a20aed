// One GRV_connect: a socket to the service, a reader thread and a callback thread.
//
// The reader thread takes frames off the socket: replies wake the caller waiting for them, events are
// queued for the callback thread, which calls the client's callbacks one at a time, in order. When the
// socket drops without GRV_close, waiting callers get GRV_NOT_RUNNING and the callbacks end with a raw
// state of -1. close() stops both threads and returns when the callback in progress (if any) has returned;
// queued events are dropped.
//
// Threads: both are started by open() and joined by close() (or the destructor). Callers share the connection
// (entry_points.cpp holds it for each call): a call that got past close()'s check may still be writing, and
// close() only shuts the socket down, which makes that write fail at once; the descriptor itself is closed by
// the destructor, when no caller holds the connection any more, so that no frame can reach another descriptor
// given the same number.
#pragma once

#include <gravik.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../common/wire.h"

namespace gravik {

class connection {
 public:
  // Connects (starting the service when there is none) and greets the service; null on failure (its threads
  // that cannot start included). A service that is starting, or that goes down before it answers, is waited for
  // up to service_start_bound.
  static std::unique_ptr<connection> open(void* context, const engine_callbacks& callbacks);
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Sends one request and waits for its reply; the result code, and the rest of the reply's payload.
  std::int32_t call(std::uint16_t type, std::string payload, std::string* reply = nullptr);

  // Ends the connection (see above); a call still writing fails. Not from a callback of this connection.
  void close();

  bool on_callback_thread() const { return std::this_thread::get_id() == dispatcher_.get_id(); }

 private:
  connection(int fd, void* context, const engine_callbacks& callbacks);
  void read_loop();
  void dispatch_loop();
  void deliver(const wire::frame& f);

  const int fd_;
  void* const context_;
  const engine_callbacks callbacks_;

  std::mutex send_mutex_;

  std::mutex mutex_;
  std::condition_variable replies_cv_;
  std::condition_variable events_cv_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::optional<std::string>> waiting_;  // request id -> reply payload once there
  std::deque<wire::frame> events_;
  bool lost_ = false;
  bool closing_ = false;
  bool closed_ = false;

  std::thread reader_;
  std::thread dispatcher_;
};

// How long GRV_connect waits for a service that is starting (or ending, to start the next one) before it
// fails: a client is never failed because the service is busy starting.
inline constexpr std::chrono::seconds service_start_bound{60};

// A connected, checked socket to the service; starts the service (once, under the machine's start lock)
// when none answers, and waits for one that is starting until the deadline. -1 on failure.
int connect_or_start_service(std::chrono::steady_clock::time_point deadline);

}  // namespace gravik
