// Waiting on a kernel object of the layer by polling its descriptor, for tests of objects whose waits do
// not need WaitForSingleObject.
#pragma once

#include <platform/deadline.h>
#include <poll.h>

#include <chrono>

#include "kernel_object.h"

namespace testing_support {

inline bool poll_wait(HANDLE h, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto object = platform::win32::lookup_handle(h);
  if (!object) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (object->try_acquire() == platform::win32::acquire_result::acquired) return true;
    const int left = platform::deadline::ms_left(deadline, 100);
    if (left <= 0) return false;
    pollfd p{object->wait_fd(), POLLIN, 0};
    ::poll(&p, 1, left);
  }
}

}  // namespace testing_support
