/*
 * Tests the event-backed notification queue and the blocking asynchronous queue. The notification
 * queue's event is meant to be waited on with WaitForMultipleObjects beside a stop event, so the
 * tests check that it is set exactly while items remain. The asynchronous queue tests cover
 * ordering, what close does to pop and push, the waking of blocked pops, and delivery under
 * several producers and consumers.
 */
#include <foundation/asynchronous_queue.h>
#include <foundation/notification_queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls without waiting: true only if the event is signalled right now.
bool is_set(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

TEST(NotificationQueue, EventIsSetExactlyWhileItHoldsItems) {
  Toolkit::BaseNotificationQueue<std::string> q;
  // Taking from an empty queue answers a default-constructed value and leaves the event reset.
  EXPECT_EQ(q.take(), "");
  EXPECT_FALSE(is_set(q.not_empty_event()));
  EXPECT_FALSE(q.has_items());

  q.consume("a");
  q.consume("b");
  EXPECT_TRUE(q.has_items());
  EXPECT_EQ(q.take(), "a");
  EXPECT_TRUE(is_set(q.not_empty_event()));
  EXPECT_EQ(q.take(), "b");
  EXPECT_FALSE(is_set(q.not_empty_event()));
}

// A worker waiting on the event together with its stop event must not wake to an empty queue after clear.
TEST(NotificationQueue, ClearResetsTheEvent) {
  Toolkit::BaseNotificationQueue<int> q;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  q.consume(1);
  q.clear();
  EXPECT_FALSE(q.has_items());
  const HANDLE both[] = {stop, q.not_empty_event()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  q.clear();
  q.consume(2);  // keeping only the newest
  // WAIT_OBJECT_0 + 1 names the second handle, the queue's event, so the stop event stayed clear.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(q.take(), 2);
  CloseHandle(stop);
}

using queue = replay::container::asynchronous_queue<int>;

TEST(AsynchronousQueue, ItemsComeOutInOrder) {
  queue q;
  EXPECT_TRUE(q.empty());
  for (int i = 0; i < 5; ++i) q.push(i);
  EXPECT_FALSE(q.empty());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(q.pop(), i);
  EXPECT_TRUE(q.empty());
}

TEST(AsynchronousQueue, ClosedThrowsEvenWithItemsLeft) {
  queue q;
  q.push(1);
  q.push(2);
  q.push(3);
  q.close();
  try {
    q.pop();
    FAIL();
  } catch (const queue::closed& e) {
    EXPECT_STREQ(e.what(), "generic.closed[]");
  }
  // closed is caught as generic here, so it belongs to that family type.
  EXPECT_THROW(q.pop(), queue::generic);
  q.push(4);  // still stored, never popped
  EXPECT_FALSE(q.empty());
}

// close wakes every blocked pop, not only one.
TEST(AsynchronousQueue, CloseWakesEveryWaiter) {
  queue q;
  std::atomic<int> closed_seen{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      try {
        q.pop();
      } catch (const queue::closed&) {
        ++closed_seen;
      }
    });
  }
  Sleep(20);  // let them block; the result does not depend on it
  q.close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(closed_seen.load(), 4);
}

TEST(AsynchronousQueue, ManyProducersAndConsumersDeliverEachItemOnce) {
  queue q;
  constexpr int producers = 3, per_producer = 2000, consumers = 3;
  std::vector<std::vector<int>> got(consumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < consumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        const int item = q.pop();
        // A negative item is the stop sentinel; each consumer exits at the first one it pops.
        if (item < 0) return;
        got[c].push_back(item);
      }
    });
  }
  std::vector<std::thread> senders;
  for (int p = 0; p < producers; ++p) {
    senders.emplace_back([&, p] {
      for (int i = 0; i < per_producer; ++i) q.push(p * per_producer + i);
    });
  }
  for (auto& t : senders) t.join();
  // Pushed only after every producer has joined, so the three sentinels follow all real items.
  for (int c = 0; c < consumers; ++c) q.push(-1);
  for (auto& t : threads) t.join();
  std::set<int> all;
  std::size_t total = 0;
  for (auto& v : got) {
    total += v.size();
    all.insert(v.begin(), v.end());
    // one producer's items reach one consumer in the order they were pushed
    std::vector<int> last(producers, -1);
    for (int item : v) {
      // Integer division gives the producer: item 2345 came from producer 1, so it must exceed the
      // last item seen from producer 1.
      EXPECT_GT(item, last[item / per_producer]);
      last[item / per_producer] = item;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(producers * per_producer));
  // A set size equal to the total means no item was delivered twice.
  EXPECT_EQ(all.size(), total);
}

}  // namespace
