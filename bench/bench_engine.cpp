// The scanning engine under load: how many engine messages reach a consumer during a scan of many small
// files, and how fast a scan walks a tree compared with its peer in the same run, a plain read of the same
// bytes ("scan/read ratio"; the goal is at least 0.8), and how soon a starting service answers its first
// client with real-time protection on over 100,000 files of the user (the goal: under 200 ms). Run with
// --benchmark_repetitions=3 --benchmark_report_aggregates_only=true and compare the medians' ratios: the
// machine is shared.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gravik.h>
#include <platform/gravik/engine.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;

struct counter {
  std::atomic<std::uint64_t> messages{0};
  std::atomic<std::uint32_t> last_count{0};  // of the last progress report
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

counter& of(void* c) { return *static_cast<counter*>(c); }

engine_callbacks callbacks() {
  engine_callbacks t{};
  t.state = [](void* c, std::int32_t s) {
    ++of(c).messages;
    if (s == 5 || s == 6) {
      std::lock_guard lock(of(c).m);
      of(c).done = true;
      of(c).cv.notify_all();
    }
  };
  t.settings = [](void* c, const engine_settings_record*) { ++of(c).messages; };
  t.exclusions = [](void* c, const exclusions_record*) { ++of(c).messages; };
  t.ap_state = [](void* c, std::uint32_t) { ++of(c).messages; };
  t.object_scanned = [](void* c, const wchar_t*, std::uint32_t n) {
    ++of(c).messages;
    of(c).last_count = n;
  };
  t.scan_infection = [](void* c, const infection_record*) { ++of(c).messages; };
  t.running_scan = [](void* c, const scan_options_record*, std::uint32_t, std::uint32_t, const wchar_t*) {
    ++of(c).messages;
  };
  t.schedule = [](void* c, const schedule_record*) { ++of(c).messages; };
  return t;
}

// A machine with the engine installed and `files` small files below C:\Bench, one connection.
struct engine_fixture {
  explicit engine_fixture(int files) {
    tree = machine.drive_c() / "Bench";
    for (int i = 0; i < files; ++i) {
      const fs::path dir = tree / ("d" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(dir);
      std::ofstream(dir / ("file" + std::to_string(i) + ".txt")) << "a small file of the user, number " << i;
    }
    library = ::dlopen(platform::gravik::install(machine.root()).c_str(), RTLD_NOW | RTLD_LOCAL);
    connect = reinterpret_cast<decltype(&GRV_connect)>(::dlsym(library, "GRV_connect"));
    close = reinterpret_cast<decltype(&GRV_close)>(::dlsym(library, "GRV_close"));
    start = reinterpret_cast<decltype(&GRV_start_scanning)>(::dlsym(library, "GRV_start_scanning"));
    const engine_callbacks cb = callbacks();
    handle = connect(&count, &cb);
  }
  ~engine_fixture() {
    close(handle);
    platform::gravik::stop_service();
    ::dlclose(library);
  }

  // One scan of the tree, to its end.
  void scan() {
    {
      std::lock_guard lock(count.m);
      count.done = false;
    }
    const std::wstring path = L"C:\\Bench";
    const wchar_t* paths[] = {path.c_str()};
    scan_options_record o{};
    o.paths = paths;
    o.path_count = 1;
    o.detect_viruses = o.detect_spyware = o.detect_only = 1;
    start(handle, &o);
    std::unique_lock lock(count.m);
    count.cv.wait_for(lock, std::chrono::minutes(5), [&] { return count.done; });
  }

  // The same files read whole, as a plain walk would.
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
  void* library = nullptr;
  decltype(&GRV_connect) connect = nullptr;
  decltype(&GRV_close) close = nullptr;
  decltype(&GRV_start_scanning) start = nullptr;
  counter count;
  std::uint32_t handle = 0;
};

void BM_EngineMessagesDuringAScan(benchmark::State& state) {
  engine_fixture f(static_cast<int>(state.range(0)));
  std::uint64_t messages = 0;
  for (auto _ : state) {
    const std::uint64_t before = f.count.messages;
    f.scan();
    messages += f.count.messages - before;
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["messages/scan"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineMessagesDuringAScan)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanAgainstPlainRead(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  engine_fixture f(files);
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
    if (f.count.last_count != static_cast<std::uint32_t>(files)) {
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
BENCHMARK(BM_ScanAgainstPlainRead)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a client's GRV_connect with no service running to its answer: the service is started and greets the
// client while real-time protection, left on, places its watches over `files` files in the user's Documents.
void BM_FirstAnswerOfAStartingService(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  platform::testing::scoped_machine machine;
  const fs::path docs =
      platform::paths::to_host(L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) +
                               L"\\Documents")
          .host;
  for (int i = 0; i < files; ++i) {
    const fs::path dir = docs / ("Folder " + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("note " + std::to_string(i) + ".txt")) << "a letter of the user, number " << i;
  }
  void* library = ::dlopen(platform::gravik::install(machine.root()).c_str(), RTLD_NOW | RTLD_LOCAL);
  const auto connect = reinterpret_cast<decltype(&GRV_connect)>(::dlsym(library, "GRV_connect"));
  const auto close = reinterpret_cast<decltype(&GRV_close)>(::dlsym(library, "GRV_close"));
  const auto activate =
      reinterpret_cast<decltype(&GRV_activate_protection)>(::dlsym(library, "GRV_activate_protection"));
  const engine_callbacks cb = callbacks();
  counter count;
  std::uint32_t handle = connect(&count, &cb);
  if (!handle || activate(handle) != GRV_OK) {
    state.SkipWithError("the engine does not start");
    return;
  }
  close(handle);
  for (auto _ : state) {
    if (!platform::gravik::stop_service()) {
      state.SkipWithError("the service does not stop");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    handle = connect(&count, &cb);
    const auto t1 = std::chrono::steady_clock::now();
    if (!handle) {
      state.SkipWithError("GRV_connect failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    close(handle);
  }
  platform::gravik::stop_service();
  ::dlclose(library);
}
BENCHMARK(BM_FirstAnswerOfAStartingService)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
