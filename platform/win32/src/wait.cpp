// WaitForSingleObject / WaitForMultipleObjects: try the objects, then one poll() over their descriptors.
#include <errhandlingapi.h>
#include <poll.h>
#include <synchapi.h>
#include <winerror.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel_object.h"

namespace platform::win32 {
namespace {

using clock = std::chrono::steady_clock;

constexpr int first_retry_ms = 1;
constexpr int last_retry_ms = 10;

// Sleeps in poll() until one of the objects may be signalled, the deadline passes or the retry period ends
// (objects without a descriptor). false with the last error when poll fails.
bool sleep_on(const std::vector<kernel_object*>& objects, bool infinite, clock::time_point deadline, int& retry_ms) {
  std::vector<pollfd> fds;
  bool unpollable = false;
  for (auto* o : objects) {
    const int fd = o->wait_fd();
    if (fd >= 0)
      fds.push_back(pollfd{fd, POLLIN, 0});
    else
      unpollable = true;
  }
  int timeout = -1;
  if (!infinite) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
  }
  if (unpollable) {
    timeout = timeout < 0 ? retry_ms : std::min(timeout, retry_ms);
    retry_ms = std::min(retry_ms * 2, last_retry_ms);
  }
  if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

// Counts the wait as a sleeper on its objects from the first sleep to its end.
class sleeper {
 public:
  explicit sleeper(const std::vector<kernel_object*>& objects) : objects_(objects) {}
  ~sleeper() {
    if (counted_)
      for (auto* o : objects_) o->end_wait();
  }
  sleeper(const sleeper&) = delete;
  sleeper& operator=(const sleeper&) = delete;

  // false the first time: the caller counts itself and then tries its objects once more before it sleeps, so
  // that a change between its last try and its count is not slept through.
  bool counted() {
    if (counted_) return true;
    for (auto* o : objects_) o->begin_wait();
    counted_ = true;
    return false;
  }

 private:
  std::vector<kernel_object*> objects_;
  bool counted_ = false;
};

DWORD wait_any(const std::vector<std::shared_ptr<kernel_object>>& objects, bool infinite, clock::time_point deadline) {
  std::vector<kernel_object*> all;
  for (auto& o : objects) all.push_back(o.get());
  sleeper counting(all);
  int retry_ms = first_retry_ms;
  for (;;) {
    for (DWORD i = 0; i < all.size(); ++i) {
      switch (all[i]->try_acquire()) {
        case acquire_result::acquired:
          return WAIT_OBJECT_0 + i;
        case acquire_result::abandoned:
          return WAIT_ABANDONED_0 + i;
        case acquire_result::failed:
          return WAIT_FAILED;
        case acquire_result::not_signalled:
          break;
      }
    }
    if (!infinite && clock::now() >= deadline) return WAIT_TIMEOUT;
    if (!counting.counted()) continue;
    if (!sleep_on(all, infinite, deadline, retry_ms)) return WAIT_FAILED;
  }
}

DWORD wait_all(const std::vector<std::shared_ptr<kernel_object>>& objects, bool infinite, clock::time_point deadline) {
  std::vector<kernel_object*> all;
  for (auto& o : objects) all.push_back(o.get());
  sleeper counting(all);
  int retry_ms = first_retry_ms;
  for (;;) {
    std::vector<kernel_object*> waiting;
    for (auto& o : objects) {
      if (!o->signalled()) waiting.push_back(o.get());
    }
    if (waiting.empty()) {
      // Everything looked signalled; take them in order, and give back what was taken if one got away.
      std::size_t taken = 0;
      long abandoned = -1;
      bool failed = false;
      for (; taken < objects.size(); ++taken) {
        const auto r = objects[taken]->try_acquire();
        if (r == acquire_result::abandoned && abandoned < 0) abandoned = static_cast<long>(taken);
        if (r == acquire_result::failed) failed = true;
        if (r == acquire_result::not_signalled || r == acquire_result::failed) break;
      }
      if (taken == objects.size()) return abandoned >= 0 ? WAIT_ABANDONED_0 + abandoned : WAIT_OBJECT_0;
      while (taken > 0) objects[--taken]->undo_acquire();
      if (failed) return WAIT_FAILED;
      continue;
    }
    if (!infinite && clock::now() >= deadline) return WAIT_TIMEOUT;
    if (!counting.counted()) continue;
    if (!sleep_on(waiting, infinite, deadline, retry_ms)) return WAIT_FAILED;
  }
}

}  // namespace
}  // namespace platform::win32

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  using namespace platform::win32;
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<kernel_object>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    auto o = lookup_handle(lpHandles[i]);
    if (!o || !o->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (bWaitAll && std::find(objects.begin(), objects.end(), o) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // one object twice in a wait for all
      return WAIT_FAILED;
    }
    objects.push_back(std::move(o));
  }
  const bool infinite = dwMilliseconds == INFINITE;
  const auto deadline = clock::now() + std::chrono::milliseconds(infinite ? 0 : dwMilliseconds);
  return bWaitAll ? wait_all(objects, infinite, deadline) : wait_any(objects, infinite, deadline);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  using namespace platform::win32;
  auto o = lookup_handle(hHandle);
  if (!o || !o->waitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // What is signalled already is taken without a look at the clock.
  acquire_result r = o->try_acquire();
  const bool infinite = dwMilliseconds == INFINITE;
  if (r == acquire_result::not_signalled && dwMilliseconds != 0) {
    const auto deadline = clock::now() + std::chrono::milliseconds(infinite ? 0 : dwMilliseconds);
    if (!o->waits_alone()) return wait_any({std::move(o)}, infinite, deadline);
    r = o->wait_alone(infinite, deadline);
  }
  switch (r) {
    case acquire_result::acquired:
      return WAIT_OBJECT_0;
    case acquire_result::abandoned:
      return WAIT_ABANDONED_0;
    case acquire_result::not_signalled:
      return WAIT_TIMEOUT;
    case acquire_result::failed:
      break;
  }
  return WAIT_FAILED;
}

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
