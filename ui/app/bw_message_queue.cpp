/*
 * Holds worker messages in a locked deque and posts one bare wake-up per message to the window;
 * dispatch_next pops one message on the window's thread. The lock covers only the deque, never
 * PostMessageW or dispatch.
 */
#include "ui/app/bw_message_queue.h"

UINT bw_message_queue::message_id() {
  static const UINT id = RegisterWindowMessageW(L"BW_MSG");
  return id;
}

void bw_message_queue::set_window(HWND window) {
  replay::scope guard(&lock_);
  window_ = window;
}

void bw_message_queue::consume(const bw_message_ptr& message) {
  if (!message) return;
  HWND window;
  {
    replay::scope guard(&lock_);
    window = window_;
    if (!window) return;
    waiting_.push_back(message);
  }
  if (!PostMessageW(window, message_id(), 0, 0)) {
    // The window is gone: nothing will ever take what waits for it.
    std::deque<bw_message_ptr> dropped;
    replay::scope guard(&lock_);
    dropped.swap(waiting_);
  }
}

bool bw_message_queue::dispatch_next(bw_message_handler& handler) {
  bw_message_ptr message;
  {
    replay::scope guard(&lock_);
    if (waiting_.empty()) return false;
    message = std::move(waiting_.front());
    waiting_.pop_front();
  }
  message->dispatch(handler);
  return true;
}
