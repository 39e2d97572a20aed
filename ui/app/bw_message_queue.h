// How worker messages reach the main window's thread: the message stays in this in-process queue and only a
// bare "BW_MSG" (wparam and lparam 0) is posted to the window as a wake-up, one per message. The window
// procedure answers each "BW_MSG" with dispatch_next. No pointer travels in a window message, so a "BW_MSG"
// from anywhere else can at most make a queued message run a little early, never reach memory.
//
// consume: any thread (the worker, the folder watcher, the window's own). The window is set once it exists;
// until then, and after a post fails because the window is gone, messages are dropped (released) at once.
// dispatch_next: the window's thread only. The queue releases every message it still holds when it goes.
#pragma once

#include <windows.h>

#include <deque>

#include "foundation/locks.h"
#include "ui/app/bw_message.h"

class bw_message_queue : public bw_message_consumer {
 public:
  // The registered "BW_MSG" (registered once per process).
  static UINT message_id();

  void set_window(HWND window);
  void consume(const bw_message_ptr& message) override;
  // Takes the oldest message and dispatches it to handler; false when none was waiting. The message is
  // released after dispatch (or when dispatch throws, which goes to the caller).
  bool dispatch_next(bw_message_handler& handler);

 private:
  replay::mutex lock_;
  HWND window_ = nullptr;
  std::deque<bw_message_ptr> waiting_;
};
