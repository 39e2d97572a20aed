// The add-in's background worker: one thread that runs slow tasks (attachment scans) in the order they were
// queued, and hands results back to windows by posting messages.
//
// Windows that may receive results register themselves; post answers false (and posts nothing) for a window
// that is not, or no longer, registered, or when the post itself fails: the caller then still owns what the
// message would have carried and frees it. post holds the window lock while it posts, so a window that
// unregisters cannot receive a message afterwards.
//
// The thread enters a single-threaded apartment for its life. A task that throws is reported into the process
// log ("processing failed") and the next task runs. Stopping (stop, or the destructor) closes the queue: the
// running task finishes, the tasks still waiting are released without running, and a task queued later is
// never run. The stop event is set as stopping begins, so that a long task can wait on it and give up early;
// stop returns only once the thread has ended.
//
// queue, register_window, unregister_window, post: any thread. stop and the destructor: the owner's thread,
// never from a task.
#pragma once

#include <windows.h>

#include <list>
#include <set>
#include <string>

#include "foundation/asynchronous_queue.h"
#include "foundation/locks.h"
#include "foundation/log/dispatcher.h"
#include "foundation/reference_counting.h"
#include "foundation/turnstile.h"

class background_worker_win_msg {
 public:
  class task : public replay::reference_counting::base<task> {
   public:
    ~task() override = default;
    virtual std::string name() const = 0;
    // On the worker thread; log is the worker's own log.
    virtual void run(replay::log::dispatcher& log, background_worker_win_msg& owner) = 0;
  };
  using task_ptr = replay::reference_counting::strong_ptr<task>;

  // Starts the thread and returns once it runs. Throws replay::exception when it cannot be started.
  background_worker_win_msg();
  ~background_worker_win_msg();
  background_worker_win_msg(const background_worker_win_msg&) = delete;
  background_worker_win_msg& operator=(const background_worker_win_msg&) = delete;

  void queue(const task_ptr& t);
  void register_window(HWND window);
  void unregister_window(HWND window);
  bool post(HWND window, UINT message, WPARAM first, LPARAM second);

  // Set once stopping has begun; tasks include it in their long waits.
  HANDLE stop_event() const { return stop_.get(); }
  bool stopping() const { return WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }
  void stop();

  replay::log::dispatcher& log() { return log_; }

 private:
  class worker;
  using queue_type = replay::container::asynchronous_queue<task_ptr>;

  replay::mutex window_lock_;
  std::set<HWND> windows_;
  replay::log::dispatcher log_;
  queue_type queue_;
  Toolkit::scoped_handle stop_;
  std::list<replay::reference_counting::strong_ptr<worker>> workers_;
};
