// What the layer knows of the calling thread, shared by threads and mutexes.
#pragma once

#include <windef.h>

namespace platform::win32 {

// The calling thread's id (GetCurrentThreadId), cached per thread.
DWORD current_thread_id();

// Gives up every mutex the calling thread still owns, as abandoned: the next waiter gets WAIT_ABANDONED.
// A thread of the layer calls it when its start routine has returned, before its handle is signalled; any
// other thread does it when it ends (a thread-local guard).
void abandon_owned_mutexes();

}  // namespace platform::win32
