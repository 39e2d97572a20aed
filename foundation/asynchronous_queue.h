// A blocking first-in-first-out queue with a closed state.
//
// push stores an item and wakes one waiting pop; pop blocks until it can return the oldest item. close makes
// every pop, waiting or later, throw closed (even while items remain); push after close still stores items
// that nobody pops. Any number of threads may use one queue; no lock is held while pop waits.
//
// One automatic event wakes one waiter per set; a pop that leaves items behind, and a pop that finds the queue
// closed, set it again, so that every other waiter wakes in turn.
#pragma once

#include <foundation/exception.h>
#include <foundation/locks.h>
#include <foundation/scoped_handle.h>

#include <deque>
#include <queue>
#include <utility>

namespace replay::container {

template <class T>
class asynchronous_queue {
 public:
  // Tags "generic" and "generic.closed".
  REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "generic");
  REPLAY_EXCEPTION_CLASS(closed, generic, "closed");

  asynchronous_queue() { item_event_.assign(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }
  asynchronous_queue(const asynchronous_queue&) = delete;
  asynchronous_queue& operator=(const asynchronous_queue&) = delete;

  void push(T item) {
    replay::scope guard(&lock_);
    items_.push(std::move(item));
    set_event_or_throw(item_event_.get());
  }

  T pop() {
    for (;;) {
      {
        replay::scope guard(&lock_);
        if (closed_) {
          set_event_or_throw(item_event_.get());  // pass the wake-up on to the next waiter
          throw closed("");
        }
        if (!items_.empty()) {
          T item = std::move(items_.front());
          items_.pop();
          if (!items_.empty()) set_event_or_throw(item_event_.get());
          return item;
        }
      }
      check_wait_result(WaitForSingleObject(item_event_.get(), INFINITE));
    }
  }

  bool empty() {
    replay::scope guard(&lock_);
    return items_.empty();
  }

  void close() {
    replay::scope guard(&lock_);
    closed_ = true;
    set_event_or_throw(item_event_.get());
  }

 private:
  replay::mutex lock_;
  Toolkit::scoped_handle item_event_;
  bool closed_ = false;
  std::queue<T, std::deque<T>> items_;
};

}  // namespace replay::container
