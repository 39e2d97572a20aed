// Stopping the engine's watch service through a connection of its own.
#include "core/engine/watch_service_stopper.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "engine_fixture.h"
#include "foundation/stopwatch.h"

namespace engine_testing {
namespace {

// Uses the shared fixture unchanged.
class watch_service_stopper : public engine_test {};

TEST_F(watch_service_stopper, stops_the_service_and_returns_once_it_has_gone_down) {
  recorder r;
  {
    // A second connection that only listens, to show that a stop requested through the stopper's
    // own connection reaches other clients too.
    av::engine bystander(r);
    ASSERT_TRUE(r.ready());
    // This returns only once the stopper's connection has heard the stop report; otherwise it
    // throws after 3 seconds.
    av::stop_av_watch_service(3);
    // Every client hears of it.
    EXPECT_TRUE(r.wait_for<av::stop_watch_service_message>());
    EXPECT_TRUE(r.wait_for<av::engine_state_message>([](const auto& m) { return m.state == av::bad; }));
  }
  // These are checked after the bystander's connection has closed at the end of the block.
  EXPECT_TRUE(platform::gravik::stop_service());
  EXPECT_FALSE(platform::gravik::service_running());
}

TEST_F(watch_service_stopper, a_service_that_does_not_report_going_down_fails_after_the_given_seconds) {
  script("withhold 14");
  const replay::stopwatch watch(true);
  try {
    av::stop_av_watch_service(1);
    ADD_FAILURE() << "no failure";
  } catch (const replay::exception_w& e) {
    EXPECT_STREQ(e.message_w(), L"Service stop request was made, but the service did not go down within 1 seconds. ");
  }
  // The deadline is checked in whole seconds with "<=", so a limit of 1 cannot end before a full
  // second has passed.
  EXPECT_GE(watch.elapsed_ms(), 1000u);
}

TEST_F(watch_service_stopper, an_engine_that_never_reports_is_given_up_after_ten_seconds) {
  script("first_reports 0");
  {
    recorder r;  // starts the service, whose first report is only the state
    av::engine e(r);
    // The connection is held until the log shows it waiting, then closed before the stopper
    // connects on its own.
    ASSERT_TRUE(r.wait_for_log(L"Waiting for all signals..."));
  }
  const replay::stopwatch watch(true);
  try {
    av::AvWatchServiceStopper stopper;
    ADD_FAILURE() << "connected";
  } catch (const replay::exception_w& e) {
    EXPECT_STREQ(e.message_w(), L"Can't stop watch service because connection to Gravik can't be established");
  }
  // The stopper's constructor waits 10000 ms for the settings and a state before giving up.
  EXPECT_GE(watch.elapsed_ms(), 10000u);
}

TEST_F(watch_service_stopper, stop_asks_the_engine_and_the_report_sets_the_flag) {
  av::AvWatchServiceStopper stopper;
  EXPECT_FALSE(stopper.stopped());
  stopper.stop();
  const replay::stopwatch watch(true);
  while (!stopper.stopped() && watch.elapsed_ms() < 60000) Sleep(10);
  EXPECT_TRUE(stopper.stopped());
  // The service has gone: later calls are refused.
  EXPECT_THROW(stopper.stop(), replay::exception_w);
}

}  // namespace
}  // namespace engine_testing
