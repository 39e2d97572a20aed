// The local service's update runs in-process, on a machine without the engine: an update started there ends at
// once (the engine cannot be reached), which is all these tests need of it.
#include <gtest/gtest.h>
#include <platform/testing/eventually.h>
#include <platform/testing/test_machine.h>
#include <platform/testing/thread_failures.h>

#include "update_runs.h"

namespace {

using platform::testing::eventually;

class update_runs_test : public platform::testing::machine_test {};

// An update whose thread cannot start does not run and says so; it leaves nothing behind, so the next start runs
// it, whether the product never had an update or its last one has ended.
TEST_F(update_runs_test, an_update_whose_thread_cannot_start_is_refused_and_the_next_start_runs) {
  platform::services::update_runs runs(nullptr);
  auto ended = [&] { return !runs.busy(); };
  platform::testing::fail_thread_starts(1);
  EXPECT_FALSE(runs.start(L"Dornavel")) << "the first update of the product";
  EXPECT_FALSE(runs.busy());
  ASSERT_TRUE(runs.start(L"Dornavel"));
  ASSERT_TRUE(eventually(ended));

  platform::testing::fail_thread_starts(1);
  EXPECT_FALSE(runs.start(L"Dornavel")) << "after an update that has ended";
  EXPECT_FALSE(runs.busy());
  ASSERT_TRUE(runs.start(L"Dornavel"));
  EXPECT_TRUE(eventually(ended));
}

}  // namespace
