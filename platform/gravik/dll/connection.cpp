/*
 * Implements one client connection to the service. open() connects, exchanges the greeting frame
 * with id 1, and only then builds the connection, whose constructor starts a reader thread and a
 * dispatcher thread. A caller of call() registers its request id in waiting_, writes the frame
 * under send_mutex_, and sleeps on replies_cv_ until read_loop stores the matching reply, the
 * socket is lost or close() begins. Event frames go the other way: read_loop queues them in
 * events_, and dispatch_loop hands each one, outside the lock, to deliver(), which decodes it for
 * the client's callback. mutex_ guards waiting_, events_, next_id_ and the three flags that all
 * three paths share.
 */
#include "connection.h"

#include <platform/deadline.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "../common/convert.h"
#include "../common/protocol.h"

namespace gravik {

namespace {

// A hung service must not hang the caller for ever.
constexpr auto reply_timeout = std::chrono::seconds(60);

}  // namespace

std::unique_ptr<connection> connection::open(void* context, const engine_callbacks& callbacks) {
  // The bound covers every retry below, so a service that keeps accepting and dropping the
  // greeting still fails the caller once the bound has passed.
  const auto deadline = std::chrono::steady_clock::now() + service_start_bound;
  for (;;) {
    const int fd = connect_or_start_service(deadline);
    if (fd < 0) return nullptr;
    wire::writer hello;
    hello.put(protocol::version);
    wire::frame f{protocol::hello, 1, hello.take()};
    wire::frame answer;
    // A service that accepts but does not answer must not hold the caller for ever.
    const long ms = std::clamp<long>(platform::deadline::ms_left(deadline), 100, 20000);
    // For example, 60 s left gives 20000 ms, which is timeval {20, 0}, and 350 ms left gives {0,
    // 350000}; the 100 ms floor still lets a last attempt wait briefly when the deadline is nearly
    // gone.
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!wire::write_frame(fd, f) || !wire::read_frame(fd, answer)) {
      // Accepted by a service that was ending (or hung): the next one is started and waited for.
      ::close(fd);
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    wire::reader r(answer.payload);
    // An answer that arrives but is not an OK reply to id 1 ends open() without a retry; only a
    // greeting that fails to travel is treated as a service starting or ending.
    if (answer.type != protocol::reply || answer.id != 1 || r.take<std::int32_t>() != GRV_OK || r.failed()) {
      ::close(fd);
      return nullptr;
    }
    // A zero timeval removes the receive timeout, so the reader thread may block on the socket
    // until the service drops it or close() shuts it down.
    limit = {0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    try {
      return std::unique_ptr<connection>(new connection(fd, context, callbacks));
    } catch (const std::system_error&) {
      return nullptr;  // a thread could not start; the connection closed the socket
    }
  }
}

connection::connection(int fd, void* context, const engine_callbacks& callbacks)
    : fd_(fd), context_(context), callbacks_(callbacks) {
  // Id 1 was spent on the greeting in open(), so requests start at 2.
  next_id_ = 2;
  try {
    reader_ = std::thread([this] { read_loop(); });
    dispatcher_ = std::thread([this] { dispatch_loop(); });
  } catch (...) {
    close();  // ends the reader if it started; the destructor will not run
    ::close(fd_);
    throw;
  }
}

connection::~connection() {
  close();
  ::close(fd_);  // no call can still write to it: each holds the connection
}

void connection::close() {
  {
    std::lock_guard lock(mutex_);
    // A second close, such as the destructor's after an explicit close(), returns here without
    // shutting down or joining again.
    if (closed_) return;
    closed_ = true;
    // closing_ makes new calls fail, wakes waiting calls and ends the dispatcher; closed_ only
    // keeps this sequence from running twice.
    closing_ = true;
  }
  events_cv_.notify_all();
  replies_cv_.notify_all();
  ::shutdown(fd_, SHUT_RDWR);  // a call writing now fails at once
  // The shutdown also ends the reader's blocking read, so this join does not wait on the service;
  // the dispatcher join waits for any callback in progress to return.
  if (reader_.joinable()) reader_.join();
  if (dispatcher_.joinable()) dispatcher_.join();
}

std::int32_t connection::call(std::uint16_t type, std::string payload, std::string* reply) {
  std::uint32_t id;
  {
    std::lock_guard lock(mutex_);
    if (lost_ || closing_) return GRV_NOT_RUNNING;
    id = next_id_++;
    // When the counter wraps to 0, it restarts at 2, so 0 and 1 are not handed out again.
    if (next_id_ == 0) next_id_ = 2;
    // The empty slot is made before the request is written, because read_loop drops replies whose
    // id has no slot; a reply arriving before this thread waits would otherwise be lost.
    waiting_[id];
  }
  bool sent;
  {
    // send_mutex_ keeps concurrent requests from interleaving their frames, and it is separate
    // from mutex_ so the reader can store replies while a long frame is written.
    std::lock_guard lock(send_mutex_);
    sent = wire::write_frame(fd_, {type, id, std::move(payload)});
  }
  std::unique_lock lock(mutex_);
  if (sent) {
    // The wait ends on the reply, on loss or close, or after reply_timeout; in the last two cases
    // the slot is still empty. After a failed write there is nothing to wait for.
    replies_cv_.wait_for(lock, reply_timeout, [&] { return waiting_[id].has_value() || lost_ || closing_; });
  }
  std::optional<std::string> answer = std::move(waiting_[id]);
  // The slot is erased in every case, so a reply that arrives after a timeout finds no slot and is
  // dropped.
  waiting_.erase(id);
  lock.unlock();
  if (!answer) return GRV_NOT_RUNNING;
  wire::reader r(*answer);
  const auto result = r.take<std::int32_t>();
  if (r.failed()) return GRV_NOT_RUNNING;
  // The payload is the int32 result code followed by the call's data; an 8-byte payload, for
  // example, leaves its last 4 bytes to the caller.
  if (reply) *reply = answer->substr(sizeof(std::int32_t));
  return result;
}

void connection::read_loop() {
  wire::frame f;
  wire::frame_reader frames(fd_);
  while (frames.next(f)) {
    // The lock is held per frame, not while blocked reading, so callers can register ids between
    // frames.
    std::lock_guard lock(mutex_);
    if (f.type == protocol::reply) {
      auto it = waiting_.find(f.id);
      if (it != waiting_.end()) {
        it->second = std::move(f.payload);
        replies_cv_.notify_all();
      }
    } else if (f.type >= protocol::event_base && f.type < protocol::event_base + protocol::cb_count) {
      events_.push_back(std::move(f));
      events_cv_.notify_one();
    }
    f = {};
  }
  std::lock_guard lock(mutex_);
  lost_ = true;
  replies_cv_.notify_all();
  // During close the dispatcher is ending anyway, so nothing is queued. Otherwise the state
  // callback gets -1 after every event queued before it.
  if (!closing_) {
    // The service has gone: the last thing this connection reports.
    wire::writer w;
    w.put(std::int32_t{-1});
    events_.push_back({static_cast<std::uint16_t>(protocol::event_base + protocol::cb_state), 0, w.take()});
    events_cv_.notify_one();
  }
}

void connection::dispatch_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    events_cv_.wait(lock, [&] { return closing_ || !events_.empty(); });
    // closing_ is checked before the queue, so events still queued at close are dropped.
    if (closing_) return;
    wire::frame f = std::move(events_.front());
    events_.pop_front();
    // The lock is released during the callback so the reader keeps working and the callback can
    // make calls on this connection, which need mutex_ and read_loop.
    lock.unlock();
    deliver(f);
    lock.lock();
  }
}

void connection::deliver(const wire::frame& f) {
  const auto& cb = callbacks_;
  wire::reader r(f.payload);
  // The offset from event_base is the callback slot. Each case reads its fields in order and skips
  // the callback when the payload cannot be read or the pointer is null.
  switch (f.type - protocol::event_base) {
    case protocol::cb_state: {
      const auto state = r.take<std::int32_t>();
      if (!r.failed() && cb.state) cb.state(context_, state);
      break;
    }
    case protocol::cb_settings: {
      const auto s = r.take<settings>();
      if (r.failed() || !cb.settings) break;
      // The view and the record it builds live only until this case ends, which is as long as the
      // callback may use them.
      convert::settings_view v(s);
      cb.settings(context_, &v.record);
      break;
    }
    case protocol::cb_exclusions: {
      const auto e = r.take<exclusions>();
      if (r.failed() || !cb.exclusions) break;
      convert::exclusions_view v(e);
      cb.exclusions(context_, &v.record);
      break;
    }
    case protocol::cb_ap_state: {
      const auto on = r.take<bool>();
      if (!r.failed() && cb.ap_state) cb.ap_state(context_, on ? 1u : 0u);
      break;
    }
    case protocol::cb_object_scanned: {
      const auto object = r.take<std::wstring>();
      const auto count = r.take<std::uint32_t>();
      if (!r.failed() && cb.object_scanned) cb.object_scanned(context_, object.c_str(), count);
      break;
    }
    case protocol::cb_scan_infection:
    case protocol::cb_ap_infection: {
      const auto i = r.take<infection>();
      // One decoding serves both types; the type selects which callback gets it.
      const auto fn =
          f.type - protocol::event_base == protocol::cb_scan_infection ? cb.scan_infection : cb.ap_scan_infection;
      if (r.failed() || !fn) break;
      convert::infection_view v(i);
      fn(context_, &v.record);
      break;
    }
    case protocol::cb_running_scan: {
      const auto options = r.take<scan_options>();
      const auto elapsed = r.take<std::uint32_t>();
      const auto objects = r.take<std::uint32_t>();
      const auto last = r.take<std::wstring>();
      if (r.failed() || !cb.running_scan) break;
      convert::scan_options_view v(options);
      cb.running_scan(context_, &v.record, elapsed, objects, last.c_str());
      break;
    }
    case protocol::cb_quarantine: {
      const auto op = r.take<std::int32_t>();
      const auto items = r.take<std::vector<quarantine_item>>();
      if (r.failed() || !cb.quarantine) break;
      convert::quarantine_view v(items);
      cb.quarantine(context_, op, static_cast<std::uint32_t>(v.records.size()),
                    v.records.empty() ? nullptr : v.records.data());
      break;
    }
    case protocol::cb_update_state: {
      const auto state = r.take<std::int32_t>();
      if (!r.failed() && cb.update_state) cb.update_state(context_, state);
      break;
    }
    case protocol::cb_update_progress: {
      const auto done = r.take<std::int64_t>();
      const auto total = r.take<std::int64_t>();
      if (!r.failed() && cb.update_progress) cb.update_progress(context_, done, total);
      break;
    }
    case protocol::cb_schedule: {
      const auto s = r.take<schedule>();
      if (r.failed() || !cb.schedule) break;
      convert::schedule_view v(s);
      cb.schedule(context_, &v.record);
      break;
    }
    case protocol::cb_stop_watch_service:
      if (cb.stop_watch_service) cb.stop_watch_service(context_);
      break;
    // Offsets with no case are dropped.
    default:
      break;
  }
}

}  // namespace gravik
