/*
 * Tests the intrusive reference-counted pointer: shared ownership, null dereference, detaching a
 * reference into a raw pointer and adopting it back, and counting under concurrent copies. The
 * counted type bumps an outside counter in its destructor, so deletion stays observable after the
 * object is gone.
 */
#include <foundation/reference_counting.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using replay::reference_counting::strong_ptr;

struct counted : replay::reference_counting::base<counted> {
  explicit counted(int* deletions) : deletions(deletions) {}
  ~counted() override { ++*deletions; }
  int* deletions;
  int value = 5;
};

TEST(StrongPtr, CopiesShareOneObjectDeletedOnce) {
  int deletions = 0;
  {
    strong_ptr<counted> a(new counted(&deletions));
    EXPECT_EQ(a->reference_count(), 1);
    strong_ptr<counted> b = a;
    EXPECT_EQ(a->reference_count(), 2);
    // Drops only a's reference; b keeps the object alive.
    a.release();
    EXPECT_FALSE(a);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(b->value, 5);
  }
  EXPECT_EQ(deletions, 1);
}

TEST(StrongPtr, NullDereferenceThrowsGeneric) {
  strong_ptr<counted> empty;
  try {
    (void)empty->value;
    FAIL();
  } catch (const replay::reference_counting::generic& e) {
    EXPECT_STREQ(e.what(), "generic[null pointer in dereference]");
  }
  // The null-dereference error is also caught as replay::exception.
  EXPECT_THROW((void)*empty, replay::exception);
}

// A posted message carries one reference: the object lives until the receiver has adopted and released it,
// however the other holders let go meanwhile.
TEST(StrongPtr, DetachedObjectSurvivesOtherHoldersUntilTheReceiverReleases) {
  int deletions = 0;
  strong_ptr<counted> other_holder(new counted(&deletions));
  strong_ptr<counted> sender = other_holder;
  counted* in_flight = sender.detach();  // as put into the message's lparam
  EXPECT_FALSE(sender);
  // detach leaves the count as it was: other_holder's reference plus the one now carried by the
  // raw pointer.
  EXPECT_EQ(in_flight->reference_count(), 2);
  other_holder.release();
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(in_flight->value, 5);
  {
    auto received = strong_ptr<counted>::adopt(in_flight);
    EXPECT_EQ(received->reference_count(), 1);  // adopted, not added
  }
  EXPECT_EQ(deletions, 1);
}

TEST(StrongPtr, ASenderWhosePostFailedTakesTheReferenceBack) {
  int deletions = 0;
  strong_ptr<counted> sender(new counted(&deletions));
  counted* raw = sender.detach();
  EXPECT_EQ(deletions, 0);
  // The temporary from adopt dies at the end of this statement, releasing the last reference.
  strong_ptr<counted>::adopt(raw);  // the post failed: release what the message would have carried
  EXPECT_EQ(deletions, 1);
}

TEST(StrongPtr, ThreadsCopyingAndReleasingLeaveTheCountRight) {
  int deletions = 0;
  strong_ptr<counted> shared(new counted(&deletions));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each lambda holds a copy of shared, which the thread destroys when it finishes, so after
    // join only shared remains and the count is 1.
    threads.emplace_back([shared] {
      for (int i = 0; i < 5000; ++i) {
        strong_ptr<counted> copy = shared;
        strong_ptr<counted> moved = std::move(copy);
        moved = shared;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->reference_count(), 1);
  shared.release();
  EXPECT_EQ(deletions, 1);
}

}  // namespace
