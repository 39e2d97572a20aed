// The local-service client against the machine's service: each call, a service that is absent, one that
// answers 0, and one that never answers.
#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/programs/setup/setup.h>
#include <platform/rpc.h>
#include <platform/services/local_service.h>
#include <platform/testing/eventually.h>
#include <platform/testing/test_machine.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/config/folders.h"
#include "core/service/endpoint.h"

namespace {

const wchar_t kEndpoint[] = L"\\pipe\\DNPRO_service";

// A module handle that names this program without being null.
HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

class local_service : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    config::initialize(this_module());
  }
  void TearDown() override {
    EXPECT_TRUE(platform::services::stop(kEndpoint));
    machine_test::TearDown();
  }
  static std::string state(const std::string& key) {
    const auto entries = platform::services::state(kEndpoint);
    const auto found = entries.find(key);
    return found == entries.end() ? std::string("(none)") : found->second;
  }
};

// The message of the exception the call throws, prefixed by its kind.
template <class F>
std::string failure(F&& call) {
  try {
    call();
  } catch (const service::rpc_error& e) {
    return std::string("rpc_error ") + e.what();
  } catch (const service::bad_usage& e) {
    return std::string("bad_usage ") + e.what();
  }
  return "nothing thrown";
}

}  // namespace

// The machine is laid out by setup, which installs the service and registers it for each edition's endpoint.
TEST_F(local_service, each_call_reaches_the_service_which_keeps_what_it_is_told) {
  EXPECT_FALSE(platform::services::running(kEndpoint));
  service::config configuration(L"DNPRO");  // starts the service: the first client finds none
  EXPECT_TRUE(platform::services::running(kEndpoint));
  EXPECT_EQ(configuration.rpcIsConfigServiceReady(), 1);
  EXPECT_EQ(configuration.setLanguageImpl(L"DE"), 1);
  EXPECT_EQ(state("language.DNPRO"), "DE");
  // Texts cross as UTF-16: a character outside the basic plane travels as a surrogate pair.
  EXPECT_EQ(configuration.setLanguageImpl(L"PT_BR \u00e7\U0001F600"), 1);
  EXPECT_EQ(state("language.DNPRO"), "PT_BR \u00e7\U0001F600");

  service::update update(L"DNPRO");
  EXPECT_EQ(update.start(), 1);
  EXPECT_EQ(state("update_running.DNPRO"), "1");
  EXPECT_EQ(update.set_update_mode(L"auto_update", 3), 1);
  EXPECT_EQ(update.set_update_mode(L"interval", -1), 1);
  EXPECT_EQ(state("update_mode.DNPRO.auto_update"), "3");
  EXPECT_EQ(state("update_mode.DNPRO.interval"), "-1");
  EXPECT_EQ(update.stop(), 1);
  EXPECT_EQ(state("update_running.DNPRO"), "0");
}

TEST_F(local_service, an_absent_service_fails_every_operation_with_rpc_error) {
  // Nothing is registered for the endpoint any more: no service can be started.
  platform::services::unregister_service(L"DNPROService");
  EXPECT_EQ(failure([] { service::config c(L"DNPRO"); }),
            "rpc_error [service::config::rpcIsConfigServiceReady: RPC failed, service is unreachable]");
  service::update update(L"DNPRO");  // no call yet: the binding alone does not fail
  EXPECT_EQ(failure([&] { update.start(); }), "rpc_error [service::update::start: RPC failed, service is unreachable]");
  EXPECT_EQ(failure([&] { update.stop(); }), "rpc_error [service::update::stop: RPC failed, service is unreachable]");
  EXPECT_EQ(failure([&] { update.set_update_mode(L"auto_update", 1); }),
            "rpc_error [service::update::set_update_mode: RPC failed, service is unreachable]");
}

TEST_F(local_service, an_answer_of_zero_is_bad_usage) {
  platform::services::set_script(kEndpoint, "answer 0 0\n");
  EXPECT_EQ(failure([] { service::config c(L"DNPRO"); }),
            "bad_usage [service::config::rpcIsConfigServiceReady: function call failed, invalid usage]");

  platform::services::set_script(kEndpoint, "answer 1 0\nanswer 2 0\nanswer 3 0\nanswer 4 0\n");
  service::config configuration(L"DNPRO");
  service::update update(L"DNPRO");
  EXPECT_EQ(failure([&] { configuration.setLanguageImpl(L"DE"); }),
            "bad_usage [service::config::setLanguageImpl: function call failed, invalid usage]");
  EXPECT_EQ(failure([&] { update.start(); }),
            "bad_usage [service::update::start: function call failed, invalid usage]");
  EXPECT_EQ(failure([&] { update.stop(); }), "bad_usage [service::update::stop: function call failed, invalid usage]");
  EXPECT_EQ(failure([&] { update.set_update_mode(L"auto_update", 1); }),
            "bad_usage [service::update::set_update_mode: function call failed, invalid usage]");
  EXPECT_EQ(state("language.DNPRO"), "(none)") << "a scripted answer does nothing else";

  // Without a script the service itself refuses an empty language code or mode.
  platform::services::set_script(kEndpoint, "");
  EXPECT_EQ(failure([&] { configuration.setLanguageImpl(L""); }),
            "bad_usage [service::config::setLanguageImpl: function call failed, invalid usage]");
  EXPECT_EQ(failure([&] { update.set_update_mode(L"", 1); }),
            "bad_usage [service::update::set_update_mode: function call failed, invalid usage]");
  // Any other value than 0 is success and comes back to the caller.
  platform::services::set_script(kEndpoint, "answer 2 42\n");
  EXPECT_EQ(update.start(), 42);
}

TEST_F(local_service, a_service_that_does_not_answer_fails_the_call_after_the_time_out) {
  platform::rpc::set_call_timeout(std::chrono::milliseconds(1500));
  service::update update(L"DNPRO");
  EXPECT_EQ(update.stop(), 1);  // the service runs
  platform::services::set_script(kEndpoint, "hang 2\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure([&] { update.start(); }), "rpc_error [service::update::start: RPC failed, service is unreachable]");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::seconds(60)) << "the call is bounded";
  // The service still serves other calls meanwhile.
  EXPECT_EQ(update.stop(), 1);
}

TEST_F(local_service, concurrent_first_clients_start_one_service) {
  std::vector<std::thread> clients;
  std::atomic<int> ready{0};
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      try {
        service::config c(L"DNPRO");
        ++ready;
      } catch (...) {
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ready, 4);
  EXPECT_TRUE(platform::services::running(kEndpoint));
}

// The service ends while an update it follows never hears from the engine (the engine withholds every update
// state, so not even the cancel is acknowledged): the update's thread stops waiting for the engine once the
// service ends, and the service is gone within stop's wait.
TEST_F(local_service, ends_within_the_stop_wait_while_the_engine_withholds_its_update_states) {
  platform::gravik::install_for_tests(machine_root());
  const auto script = machine_root() / "gravik.script";
  std::ofstream(script) << "withhold 10\n";  // the update_state callback
  // The engine is started by the service's update, and the service by this process: both take the script.
  ASSERT_EQ(::setenv("GRAVIK_SCRIPT", script.c_str(), 1), 0);
  service::update update(L"DNPRO");
  EXPECT_EQ(update.start(), 1);
  ::unsetenv("GRAVIK_SCRIPT");
  auto journal_has = [](const char* entry) {
    const auto journal = platform::gravik::control("journal");
    return journal && journal->find(entry) != std::string::npos;
  };
  ASSERT_TRUE(platform::testing::eventually([&] { return journal_has("GRV_start_updating"); },
                                            std::chrono::seconds(30)));

  EXPECT_TRUE(platform::services::stop(kEndpoint));
  EXPECT_TRUE(journal_has("GRV_cancel_updating")) << "the update is cancelled on the way out";
  EXPECT_TRUE(platform::gravik::stop_service());
}
