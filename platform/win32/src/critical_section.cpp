/*
 * Implements the Win32 critical-section calls over a heap-allocated std::recursive_mutex kept in
 * the structure's Lock field. InitializeCriticalSection must run before any enter, try-enter or
 * leave, and DeleteCriticalSection frees the mutex and sets the field to null; the owning thread
 * may enter again, and its enters nest.
 */
#include <synchapi.h>

#include <mutex>

namespace {
std::recursive_mutex& lock_of(LPCRITICAL_SECTION cs) { return *static_cast<std::recursive_mutex*>(cs->Lock); }
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  lpCriticalSection->Lock = new std::recursive_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { lock_of(lpCriticalSection).lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return lock_of(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { lock_of(lpCriticalSection).unlock(); }

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  delete static_cast<std::recursive_mutex*>(lpCriticalSection->Lock);
  lpCriticalSection->Lock = nullptr;
}
