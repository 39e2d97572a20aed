// A test's own thread, joined however the test ends. A failed ASSERT returns from the test body, and an
// exception unwinds it: a std::thread still joinable then ends the whole test binary (std::terminate) and hides
// the failure that led there. This one, at its end, first runs `release` (whatever lets the thread finish: a
// flag set, an event signalled, a socket shut down), then joins.
//
// Threads: made, joined and destroyed by one thread (the test's); `release` runs on that thread too, once,
// before the join, and may also have run before (it must bear being called again).
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace platform::testing {

class joined_thread {
 public:
  joined_thread() = default;
  template <class Body>
  explicit joined_thread(Body&& body, std::function<void()> release = nullptr)
      : release_(std::move(release)), thread_(std::forward<Body>(body)) {}
  ~joined_thread() { join(); }
  joined_thread(joined_thread&&) = default;
  joined_thread& operator=(joined_thread&& other) noexcept {
    if (this != &other) {
      join();
      release_ = std::move(other.release_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }

  // Releases the thread and waits for it; nothing once it has been joined.
  void join() {
    if (!thread_.joinable()) return;
    if (release_) release_();
    thread_.join();
  }
  bool joinable() const { return thread_.joinable(); }

 private:
  std::function<void()> release_;
  std::thread thread_;
};

}  // namespace platform::testing
