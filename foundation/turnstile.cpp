/*
 * Implements turnstile's counting with a mutex around the count and three manual-reset events. It
 * also holds the reset and wait helpers that turn failed event calls into exceptions.
 */
#include "foundation/turnstile.h"

#include "foundation/exception.h"

void reset_event_or_throw(HANDLE event) {
  if (!ResetEvent(event)) throw replay::exception("ResetEvent returned 0x%08x", GetLastError());
}

bool wait_or_throw(HANDLE handle, DWORD milliseconds) {
  const DWORD result = WaitForSingleObject(handle, milliseconds);
  // Any result other than a time-out or a failure, an abandoned wait included, counts as
  // signalled.
  if (result == WAIT_TIMEOUT) return false;
  if (result == WAIT_FAILED) throw replay::exception("WaitForSingleObject returned 0x%08x", GetLastError());
  return true;
}

namespace replay {

turnstile::turnstile() {
  entered_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  empty_.assign(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  stop_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

void turnstile::enter() {
  replay::scope guard(&lock_);
  ++count_;
  set_event_or_throw(entered_.get());
  reset_event_or_throw(empty_.get());
}

void turnstile::leave() {
  // Set under the lock, so that an enter racing with the last leave can never be followed by a stale "empty".
  replay::scope guard(&lock_);
  if (--count_ == 0) set_event_or_throw(empty_.get());
}

bool turnstile::close_and_wait(DWORD milliseconds) {
  {
    replay::scope guard(&lock_);
    set_event_or_throw(stop_.get());
  }
  // The wait happens outside the lock, so leave can still take the lock and set empty.
  return wait_or_throw(empty_.get(), milliseconds);
}

}  // namespace replay
