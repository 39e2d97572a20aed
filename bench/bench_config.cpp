// A configuration value read through the record cache (one named-mutex wait and one MD5 pass over the file)
// against the same getter when the file changed (decryption and XML parsing as well), and a bare load of the
// file without any scope. BM_CacheRatio reports uncached / cached.
#include <benchmark/benchmark.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "core/config/configs.h"

namespace {

const std::wstring path = L"C:\\ProgramData\\Corvanel\\Bench\\suite.cfg";

void write_suite() {
  config::suite s(path);
  s->m_machine_id = L"machine";
  for (int i = 0; i < 20; ++i) s->m_login_urls.push_back(L"https://community.example/login/" + std::to_wstring(i));
  s.save();
}

std::string host_bytes() {
  std::ifstream in(platform::paths::to_host(path).host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_host_bytes(const std::string& bytes) {
  std::ofstream(platform::paths::to_host(path).host, std::ios::binary | std::ios::trunc) << bytes;
}

void BM_CachedRead(benchmark::State& state) {
  platform::testing::scoped_machine m;
  write_suite();
  for (auto _ : state) benchmark::DoNotOptimize(config::suite(path).machine_id());
}
BENCHMARK(BM_CachedRead);

void BM_FreshLoad(benchmark::State& state) {
  platform::testing::scoped_machine m;
  write_suite();
  for (auto _ : state) {
    config::suite s(path);
    s.load();
    benchmark::DoNotOptimize(s->m_machine_id);
  }
}
BENCHMARK(BM_FreshLoad);

// The same getter when the file changed since the last read (another process saved): the digest differs and
// the scope loads the file. The file is rewritten outside the timing.
void BM_UncachedRead(benchmark::State& state) {
  platform::testing::scoped_machine m;
  write_suite();
  const std::string a = host_bytes(), b = (write_suite(), host_bytes());  // two protected copies, same record
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    put_host_bytes((flip = !flip) ? a : b);
    state.ResumeTiming();
    benchmark::DoNotOptimize(config::suite(path).machine_id());
  }
}
BENCHMARK(BM_UncachedRead);

// Both in one run; the counter "uncached_per_cached" is how many cached reads one read with a load costs.
void BM_CacheRatio(benchmark::State& state) {
  platform::testing::scoped_machine m;
  write_suite();
  const std::string a = host_bytes(), b = (write_suite(), host_bytes());
  using clock = std::chrono::steady_clock;
  clock::duration cached{}, uncached{};
  bool flip = false;
  for (auto _ : state) {
    auto t0 = clock::now();
    benchmark::DoNotOptimize(config::suite(path).machine_id());
    cached += clock::now() - t0;
    put_host_bytes((flip = !flip) ? a : b);
    t0 = clock::now();
    benchmark::DoNotOptimize(config::suite(path).machine_id());
    uncached += clock::now() - t0;
  }
  state.counters["uncached_per_cached"] =
      static_cast<double>(uncached.count()) / static_cast<double>(cached.count() ? cached.count() : 1);
}
BENCHMARK(BM_CacheRatio);

}  // namespace

BENCHMARK_MAIN();
