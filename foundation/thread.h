// A worker run on a thread of its own, stopped when the thread object goes.
//
// The owner makes a ThreadWorker, then a Thread over it; Thread's destructor calls the worker's stop, waits
// for run to return (without a time limit) and closes the thread. The owner therefore destroys the Thread
// before the worker, and run must watch the stop event. An exception that leaves run ends the thread with
// exit code 1; nothing is logged here.
#pragma once

#include <foundation/scoped_handle.h>

#include <process.h>

#include <cstdint>

namespace Toolkit {

class noncopyable {
 protected:
  noncopyable() = default;
  ~noncopyable() = default;

 public:
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

class ThreadWorker {
 public:
  // Creates the stop event (manual reset, not set); a failure shows later, when stop or a wait uses it.
  ThreadWorker();
  virtual ~ThreadWorker();
  ThreadWorker(const ThreadWorker&) = delete;
  ThreadWorker& operator=(const ThreadWorker&) = delete;

  // The thread's work; returns its exit code. Runs on the worker's thread.
  virtual std::uint32_t run() = 0;
  // Asks run to return soon: sets the stop event. Any thread.
  virtual void stop();

 protected:
  HANDLE stop_event() const { return stop_event_.get(); }

 private:
  scoped_handle stop_event_;
};

class Thread : public noncopyable {
 public:
  // Starts the thread with the given stack size (bytes) running worker.run(). Throws replay::exception_w
  // "Invalid handle, #%d" when the thread cannot be started.
  Thread(ThreadWorker& worker, unsigned stack_size);
  virtual ~Thread();

  // The thread's handle (waitable; its exit code is run's result).
  HANDLE handle() const { return thread_.get(); }

 private:
  static unsigned __stdcall thread_procedure(void* self);

  ThreadWorker* worker_;
  scoped_handle thread_;
};

}  // namespace Toolkit
