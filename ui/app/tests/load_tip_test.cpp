// The "load_tip" command against the machine's local service: the product's update is asked for, and a service
// that cannot be reached is reported as the command's failure.
#include <gtest/gtest.h>
#include <platform/programs/setup/setup.h>
#include <platform/registry.h>
#include <platform/services/local_service.h>
#include <platform/testing/test_machine.h>

#include <sstream>

#include "core/config/folders.h"
#include "log_capture.h"
#include "ui/app/worker_commands.h"

namespace {

HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

class load_tip : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    config::initialize(this_module());
  }
  void TearDown() override {
    EXPECT_TRUE(platform::services::stop(L"\\pipe\\DNPRO_service"));
    machine_test::TearDown();
  }
  // Runs the commands on a worker and waits for them (destruction lets the running one finish; the last
  // command posted marks the end).
  void run(std::initializer_list<background_worker::command_ptr> list) {
    background_worker worker;
    for (const auto& c : list) worker.post(c);
    worker.post(background_worker::command_ptr(new commands::start_scan(done, false, false, 0)));
    std::unique_lock guard(done.lock);
    done.arrived.wait_for(guard, std::chrono::seconds(60), [&] { return done.count > 0; });
  }

  struct marker : bw_message_consumer {
    void consume(const bw_message_ptr&) override {
      std::lock_guard guard(lock);
      ++count;
      arrived.notify_all();
    }
    std::mutex lock;
    std::condition_variable arrived;
    int count = 0;
  } done;
};

}  // namespace

TEST_F(load_tip, asks_the_local_service_to_start_the_products_update) {
  log_capture log;
  run({background_worker::command_ptr(new commands::load_tip_command)});
  EXPECT_EQ(platform::services::state(L"\\pipe\\DNPRO_service")["update_running.DNPRO"], "1");
  for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("3 ", 0), std::string::npos) << line;
}

TEST_F(load_tip, a_service_that_cannot_be_reached_is_the_commands_reported_failure) {
  log_capture log;
  platform::registry::set_elevated(true);
  platform::services::unregister_service(L"DNPROService");
  platform::registry::set_elevated(std::nullopt);
  run({background_worker::command_ptr(new commands::load_tip_command)});
  bool reported = false;
  for (const auto& line : log.lines())
    reported |= line.rfind("3 background_worker: failed on load_tip: exception: ", 0) == 0;
  EXPECT_TRUE(reported);
}
