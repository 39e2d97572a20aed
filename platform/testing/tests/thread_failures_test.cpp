#include <gtest/gtest.h>
#include <platform/testing/thread_failures.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace {

void* nothing(void*) { return nullptr; }

// The program's thread starts go through the stand-in (std::thread by way of the C++ library, and direct calls):
// armed, those let through start, the next ones fail as on a system out of threads, and then threads start again.
TEST(thread_failures, the_armed_starts_fail_in_turn_and_then_threads_start_again) {
  std::atomic<int> ran{0};
  platform::testing::fail_thread_starts(2, 1);
  std::thread let_through([&] { ++ran; });
  let_through.join();
  try {
    std::thread failed([&] { ++ran; });
    failed.join();
    ADD_FAILURE() << "an armed start started a thread";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EAGAIN);
  }
  pthread_t id{};
  EXPECT_EQ(::pthread_create(&id, nullptr, nothing, nullptr), EAGAIN);
  EXPECT_EQ(platform::testing::thread_start_failures_left(), 0);
  std::thread again([&] { ++ran; });
  again.join();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
