// A cold start of the main window: from starting the host program (dnpro.exe) with no engine service running
// to the overview shown (the engine has reported its state to the window), against a cold start of the engine
// client alone (av::engine made and its first picture of the engine received).
#include <benchmark/benchmark.h>
#include <platform/gravik/engine.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>
#include <processthreadsapi.h>
#include <signal.h>
#include <synchapi.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/engine/engine.h"
#include "core/engine/messages.h"
#include "platform/programs/setup/setup.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// This text is searched for in the configurator log; an occurrence beyond those counted before a
// start marks the overview as shown.
const char overview_line[] = "main_view::on_engine_state_changed():av::idle";

// The scoped machine is the first data member, so it is built before the constructor body calls
// make_machine and destroyed only after the destructor has stopped the engine service.
struct machine_with_product {
  machine_with_product() {
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    const auto& edition = platform::programs::setup::editions()[0];
    program = platform::programs::setup::program_folder(edition) + edition.module_name + L".exe";
    // The log path is written as a Windows path under the current user's roaming profile and then
    // turned into the matching host path.
    log = platform::paths::to_host(L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) +
                                   L"\\AppData\\Roaming\\Corvanel\\" + edition.product_name +
                                   L"\\Logs\\Configurator.log.txt")
              .host;
  }
  ~machine_with_product() { platform::gravik::stop_service(); }

  // Rereads the whole log on every call and counts each occurrence of overview_line; a missing log
  // reads as empty and gives 0.
  std::size_t overview_count() const {
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::size_t n = 0;
    for (auto at = text.find(overview_line); at != std::string::npos; at = text.find(overview_line, at + 1)) ++n;
    return n;
  }

  platform::testing::scoped_machine machine;
  std::wstring program;
  fs::path log;
};

// Receives engine messages and dispatches them to itself; the first on_ap_state, whatever its
// value, releases wait_ready, which returns false if a minute passes without it.
class ready_consumer : public av::message_consumer, private av::message_handler {
 public:
  void consume(const av::message_ptr& m) override { m->dispatch(*this); }
  bool wait_ready() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return ready_; });
  }

 private:
  void on_ap_state(bool) override {
    std::lock_guard lock(mutex_);
    ready_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
};

// The overview lines are counted before each start, so only lines written by this launch end the
// wait; the log is polled every half millisecond for up to one minute.
void BM_HostColdStartToOverview(benchmark::State& state) {
  machine_with_product m;
  for (auto _ : state) {
    platform::gravik::stop_service();  // cold: the host's engine connection starts the service
    const std::size_t before = m.overview_count();
    std::wstring line = L"\"" + m.program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const auto start = clock_type::now();
    if (!CreateProcessW(m.program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      state.SkipWithError("the host program could not be started");
      break;
    }
    bool shown = false;
    // shown is assigned inside the condition, so after the loop it tells a seen overview apart
    // from a timeout.
    while (!(shown = m.overview_count() > before) && clock_type::now() - start < std::chrono::minutes(1))
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    // The end time is taken before the host is told to stop, so its shutdown is not timed.
    const auto end = clock_type::now();
    ::kill(static_cast<pid_t>(process.dwProcessId), SIGTERM);  // the host closes its window and ends
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!shown) {
      state.SkipWithError("the overview was not shown");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_HostColdStartToOverview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The consumer is declared outside the block so it outlives the engine; the time is recorded
// before the engine is destroyed at the block's end, even when the wait timed out.
void BM_EngineClientColdStart(benchmark::State& state) {
  machine_with_product m;
  for (auto _ : state) {
    platform::gravik::stop_service();
    const auto start = clock_type::now();
    ready_consumer consumer;
    bool ready = false;
    {
      av::engine engine(consumer);
      ready = consumer.wait_ready();
      state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
    }
    if (!ready) {
      state.SkipWithError("the engine did not report");
      break;
    }
  }
}
BENCHMARK(BM_EngineClientColdStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
