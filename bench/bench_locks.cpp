// Acquire-release round trips: the machine-wide named mutex beside an in-process critical section and a
// plain std::mutex, uncontended, on one thread.
#include <foundation/locks.h>

#include <platform/testing/test_machine.h>

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

void named_mutex_round_trip(benchmark::State& state) {
  platform::testing::scoped_machine machine;
  replay::real_mutex m("bench-config-lock");
  for (auto _ : state) {
    m.acquire();
    m.release();
  }
}
BENCHMARK(named_mutex_round_trip);

void named_mutex_recursive_round_trip(benchmark::State& state) {
  platform::testing::scoped_machine machine;
  replay::real_mutex m("bench-config-lock");
  m.acquire();  // held already: only the recursion count moves
  for (auto _ : state) {
    m.acquire();
    m.release();
  }
  m.release();
}
BENCHMARK(named_mutex_recursive_round_trip);

void critical_section_round_trip(benchmark::State& state) {
  replay::mutex m;
  for (auto _ : state) {
    m.acquire();
    m.release();
  }
}
BENCHMARK(critical_section_round_trip);

void std_mutex_round_trip(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(std_mutex_round_trip);

}  // namespace

BENCHMARK_MAIN();
