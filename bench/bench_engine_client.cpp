// The engine client under load: how many engine messages av::engine delivers to its consumer during a scan
// of many small files, and how fast a scan through av::engine walks a tree compared with its peer in the same
// run, a plain read of the same bytes ("scan/read ratio"; the goal is at least 0.8). Run with
// --benchmark_repetitions=3 --benchmark_report_aggregates_only=true and compare the medians' ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <platform/gravik/engine.h>
#include <platform/testing/test_machine.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "core/engine/engine.h"
#include "core/engine/messages.h"

namespace {

namespace fs = std::filesystem;

// Counts messages and notices the end of a scan, as a window's consumer would queue them: cheaply, on the
// engine's thread.
class counting_consumer : public av::message_consumer, private av::message_handler {
 public:
  void consume(const av::message_ptr& m) override {
    ++messages;
    m->dispatch(*this);
  }
  void wait_for_scan_end() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::minutes(5), [&] { return done_; });
    done_ = false;
  }
  bool wait_ready() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return ready_; });
  }
  std::atomic<std::uint64_t> messages{0};
  std::atomic<std::int32_t> last_count{0};  // of the last progress report

 private:
  void on_object_scanned(const std::wstring&, std::int32_t count) override { last_count = count; }
  void on_engine_state_changed(av::engine_state s) override {
    if (s == av::scan_finsihed || s == av::scan_canceled) {
      std::lock_guard lock(mutex_);
      done_ = true;
      cv_.notify_all();
    }
  }
  void on_ap_state(bool) override {
    std::lock_guard lock(mutex_);
    ready_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, ready_ = false;
};

// A machine with the engine installed, `files` small files below C:\Bench, and one connection.
struct fixture {
  explicit fixture(int files) {
    tree = machine.drive_c() / "Bench";
    for (int i = 0; i < files; ++i) {
      const fs::path dir = tree / ("d" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(dir);
      std::ofstream(dir / ("file" + std::to_string(i) + ".txt")) << "a small file of the user, number " << i;
    }
    platform::gravik::install(machine.root());
    engine = std::make_unique<av::engine>(consumer);
    consumer.wait_ready();
  }
  ~fixture() {
    engine.reset();
    platform::gravik::stop_service();
  }

  void scan() {
    av::scan_settings s;
    s.paths = {L"C:\\Bench"};
    s.detect_viruses = s.detect_spyware = s.detect_only = true;
    engine->start_scanning(s);
    consumer.wait_for_scan_end();
  }

  // The peer: a plain walk that reads the same bytes the engine looks at, each file's head up to the longest
  // built-in signature (68 bytes; these files are shorter, so all of each), until it is full or the file ends.
  std::size_t plain_read() {
    std::size_t n = 0;
    char head[68];
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
      if (!e.is_regular_file()) continue;
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (std::size_t got = 0; got < sizeof head;) {
        const ssize_t r = ::read(fd, head + got, sizeof head - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      ::close(fd);
      ++n;
    }
    return n;
  }

  platform::testing::scoped_machine machine;
  fs::path tree;
  counting_consumer consumer;
  std::unique_ptr<av::engine> engine;
};

void BM_ClientMessagesDuringAScan(benchmark::State& state) {
  fixture f(static_cast<int>(state.range(0)));
  std::uint64_t messages = 0;
  for (auto _ : state) {
    const std::uint64_t before = f.consumer.messages;
    f.scan();
    messages += f.consumer.messages - before;
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["messages/scan"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClientMessagesDuringAScan)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientScanAgainstPlainRead(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  fixture f(files);
  double scan_s = 0, read_s = 0;
  // The peer reads before and after each scan: the order favours neither.
  for (auto _ : state) {
    state.PauseTiming();
    const auto r0 = std::chrono::steady_clock::now();
    f.plain_read();
    const auto r1 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    f.scan();
    const auto t1 = std::chrono::steady_clock::now();
    if (f.consumer.last_count != files) {
      state.SkipWithError("the scan's last progress report does not count every file");
      break;
    }
    state.PauseTiming();
    const auto r2 = std::chrono::steady_clock::now();
    f.plain_read();
    const auto r3 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    scan_s += std::chrono::duration<double>(t1 - t0).count();
    read_s += (std::chrono::duration<double>(r1 - r0).count() + std::chrono::duration<double>(r3 - r2).count()) / 2;
  }
  state.SetItemsProcessed(state.iterations() * files);
  state.counters["scanned files/s"] = static_cast<double>(state.iterations()) * files / scan_s;
  state.counters["read files/s"] = static_cast<double>(state.iterations()) * files / read_s;
  state.counters["scan/read ratio"] = read_s / scan_s;
}
BENCHMARK(BM_ClientScanAgainstPlainRead)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
