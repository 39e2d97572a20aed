// A configuration value read through the record cache (the file's named mutex, and one stat of the file and one
// of its folder while they stay as they were) against the same getter when the file changed (the content's digest,
// decryption and XML parsing as well), a bare load of the file without any scope, and the peer: one stat() of the
// file. BM_CacheRatio runs all three in one loop and reports uncached / cached and cached / stat.
//
// The cache trusts a file's stamps only once they are settled (older than the file system's timestamp
// granularity): a read right after a change confirms the content by its digest. The cached reads are therefore
// timed on a file written before the loop, and the reads after a change on a second file that the loop rewrites.
#include <benchmark/benchmark.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/config/configs.h"

namespace {

const std::wstring path = L"C:\\ProgramData\\Corvanel\\Bench\\suite.cfg";
const std::wstring other_path = L"C:\\ProgramData\\Corvanel\\Bench2\\suite.cfg";

void write_suite(const std::wstring& at = path) {
  config::suite s(at);
  s->m_machine_id = L"machine";
  for (int i = 0; i < 20; ++i) s->m_login_urls.push_back(L"https://community.example/login/" + std::to_wstring(i));
  s.save();
}

std::string host_bytes(const std::wstring& at = path) {
  std::ifstream in(platform::paths::to_host(at).host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_host_bytes(const std::string& bytes, const std::wstring& at = path) {
  std::ofstream(platform::paths::to_host(at).host, std::ios::binary | std::ios::trunc) << bytes;
}

// Long enough for the stamps of a file written just now to count as settled on a local file system.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

void BM_CachedRead(benchmark::State& state) {
  platform::testing::scoped_machine m;
  write_suite();
  let_settle();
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

// The peer: what one stat() of the configuration file costs on this machine.
void BM_StatPeer(benchmark::State& state) {
  platform::testing::scoped_machine m;
  write_suite();
  const std::string host = platform::paths::to_host(path).host.string();
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(::stat(host.c_str(), &st));
}
BENCHMARK(BM_StatPeer);

// All three in one loop; "uncached_per_cached" is how many cached reads one read after a change costs (goal:
// at least 100), "cached_per_stat" how many stat() calls one cached read costs.
void BM_CacheRatio(benchmark::State& state) {
  platform::testing::scoped_machine m;
  write_suite();
  write_suite(other_path);
  const std::string a = host_bytes(other_path), b = (write_suite(other_path), host_bytes(other_path));
  const std::string host = platform::paths::to_host(path).host.string();
  benchmark::DoNotOptimize(config::suite(path).machine_id());
  let_settle();
  using clock = std::chrono::steady_clock;
  clock::duration cached{}, uncached{}, peer{};
  bool flip = false;
  struct stat st {};
  for (auto _ : state) {
    auto t0 = clock::now();
    benchmark::DoNotOptimize(config::suite(path).machine_id());
    cached += clock::now() - t0;
    t0 = clock::now();
    benchmark::DoNotOptimize(::stat(host.c_str(), &st));
    peer += clock::now() - t0;
    put_host_bytes((flip = !flip) ? a : b, other_path);
    t0 = clock::now();
    benchmark::DoNotOptimize(config::suite(other_path).machine_id());
    uncached += clock::now() - t0;
  }
  auto ratio = [](clock::duration x, clock::duration y) {
    return static_cast<double>(x.count()) / static_cast<double>(y.count() ? y.count() : 1);
  };
  state.counters["uncached_per_cached"] = ratio(uncached, cached);
  state.counters["cached_per_stat"] = ratio(cached, peer);
  const auto per_read_ns = [&](clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) /
           static_cast<double>(state.iterations() ? state.iterations() : 1);
  };
  state.counters["cached_ns"] = per_read_ns(cached);
  state.counters["uncached_ns"] = per_read_ns(uncached);
}
BENCHMARK(BM_CacheRatio);

}  // namespace

BENCHMARK_MAIN();
