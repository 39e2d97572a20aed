// A consumer that only stores what it is given, oldest first, with a manual-reset event that is set exactly
// while it holds something, for waits together with other handles (a worker waits on its stop event and this
// one). Any thread may call any operation; each works under the queue's lock.
//
// The event is reset whenever the queue is found or left empty (by take, and by clear), so that a thread
// waiting on it never wakes to an empty queue over and over.
#pragma once

#include <foundation/exception.h>
#include <foundation/locks.h>
#include <foundation/message_consumer.h>
#include <foundation/scoped_handle.h>
#include <foundation/thread.h>

#include <deque>
#include <utility>

namespace Toolkit {

template <class T>
class BaseNotificationQueue : public noncopyable, public MessageConsumer<T> {
 public:
  // A failure to create the event is not reported here; has_items then throws.
  BaseNotificationQueue() { not_empty_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }
  ~BaseNotificationQueue() override = default;

  void consume(const T& item) override {
    replay::scope guard(&lock_);
    items_.push_back(item);
    SetEvent(not_empty_.get());
  }

  // The oldest item, or an empty T when there is none.
  T take() {
    replay::scope guard(&lock_);
    if (items_.empty()) {
      ResetEvent(not_empty_.get());
      return T();
    }
    T item = std::move(items_.front());
    items_.pop_front();
    if (items_.empty()) ResetEvent(not_empty_.get());
    return item;
  }

  void clear() {
    replay::scope guard(&lock_);
    items_.clear();
    ResetEvent(not_empty_.get());
  }

  // Throws replay::exception_w "Wait failed, #%d" when the event cannot be waited on.
  bool has_items() {
    if (WaitForSingleObject(not_empty_.get(), 0) == WAIT_FAILED)
      throw replay::exception_w(L"Wait failed, #%d", static_cast<int>(GetLastError()));
    replay::scope guard(&lock_);
    return !items_.empty();
  }

  HANDLE not_empty_event() const { return not_empty_.get(); }

 private:
  replay::mutex lock_;
  std::deque<T> items_;
  scoped_handle not_empty_;
};

}  // namespace Toolkit
