// The program's own pthread_create (see thread_failures.h). It lives outside src/ on purpose: linked into every
// test program with the rest of the test support, it would stand in front of every thread start there.
#include <dlfcn.h>
#include <platform/testing/thread_failures.h>
#include <pthread.h>

#include <cerrno>
#include <mutex>

namespace {

using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::mutex armed_mutex;
int passes_left = 0;    // starts that succeed before the failures begin
int failures_left = 0;  // starts that fail then

create_function next_create() {
  static const auto next = reinterpret_cast<create_function>(::dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

bool fails_now() {
  std::lock_guard lock(armed_mutex);
  if (failures_left == 0) return false;
  if (passes_left > 0) {
    --passes_left;
    return false;
  }
  --failures_left;
  return true;
}

}  // namespace

namespace platform::testing {

void fail_thread_starts(int count, int after) {
  std::lock_guard lock(armed_mutex);
  failures_left = count > 0 ? count : 0;
  passes_left = after > 0 ? after : 0;
}

int thread_start_failures_left() {
  std::lock_guard lock(armed_mutex);
  return failures_left;
}

}  // namespace platform::testing

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
  if (fails_now()) return EAGAIN;
  const create_function next = next_create();
  if (!next) return EAGAIN;  // no C library behind us: nothing can start a thread
  return next(thread, attributes, start, argument);
}
