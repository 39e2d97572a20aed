// The layer's kernel objects and the process-wide handle table behind HANDLE values.
//
// A kernel object is shared between its handles and any wait in progress through std::shared_ptr, so that
// CloseHandle on one thread never frees an object another thread is still waiting on. Waitable objects expose
// a file descriptor that poll() reports readable while the object may be signalled; a wait then calls
// try_acquire, which consumes the signal where the object's kind does (an automatic event, a mutex).
//
// Waits call these operations on the waiting thread (a mutex's ownership belongs to that thread).
#pragma once

#include <windef.h>

#include <chrono>
#include <memory>

namespace platform::win32 {

// failed: the wait fails (WAIT_FAILED); the object has set the last error.
enum class acquire_result { acquired, not_signalled, abandoned, failed };

class kernel_object {
 public:
  virtual ~kernel_object() = default;

  // True for objects a WaitFor... call accepts.
  virtual bool waitable() const { return false; }
  // Readable while the object may be signalled; -1 when the object cannot be polled, and a wait then
  // retries try_acquire on a short period.
  virtual int wait_fd() const { return -1; }
  // Takes the signal: consumes it for kinds that do, reports it otherwise. Called by waits only.
  virtual acquire_result try_acquire() { return acquire_result::not_signalled; }

  // Whether try_acquire would succeed now, without consuming anything (a wait for all objects looks
  // before it takes).
  virtual bool signalled() const { return false; }
  // Gives back what a successful try_acquire took (sets an automatic event again, releases a mutex), when
  // a wait for all objects could not take the others after all.
  virtual void undo_acquire() {}

  // A wait is about to sleep on wait_fd (begin_wait, before its last try) and is over (end_wait): objects that
  // signal their descriptor only for sleepers count them here.
  virtual void begin_wait() {}
  virtual void end_wait() {}

  // Objects that can block on their own (a mutex) do so when they are the only object of a wait: wait_alone
  // then takes the place of the try-and-poll loop and answers not_signalled at the deadline.
  virtual bool waits_alone() const { return false; }
  virtual acquire_result wait_alone(bool /*infinite*/, std::chrono::steady_clock::time_point /*deadline*/) {
    return acquire_result::failed;
  }
};

// Adds the object to the table; returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE register_handle(std::shared_ptr<kernel_object> object);

// The object behind a handle, or null with ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<kernel_object> lookup_handle(HANDLE handle);

template <class T>
std::shared_ptr<T> lookup_handle_as(HANDLE handle) {
  auto object = lookup_handle(handle);
  if (auto* as = dynamic_cast<T*>(object.get())) return std::shared_ptr<T>(std::move(object), as);
  extern void set_invalid_handle_error();
  set_invalid_handle_error();
  return nullptr;
}

// Removes the handle from the table; the object lives on while a wait still holds it.
bool unregister_handle(HANDLE handle);

}  // namespace platform::win32
