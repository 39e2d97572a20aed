// Acquire-release round trips, uncontended, on one thread: the machine-wide named mutex beside a plain
// std::mutex and a robust process-shared POSIX mutex (what a lock shared between processes costs at least),
// and an in-process critical section.
#include <benchmark/benchmark.h>
#include <foundation/locks.h>
#include <platform/testing/test_machine.h>
#include <pthread.h>
#include <sys/mman.h>

#include <mutex>

#include "peer_ratio.h"

namespace {

// The scoped machine is declared before the mutex, so the mutex is destroyed first when the
// function returns; each iteration is one uncontended acquire and release on this thread.
void named_mutex_round_trip(benchmark::State& state) {
  platform::testing::scoped_machine machine;
  replay::real_mutex m("bench-config-lock");
  for (auto _ : state) {
    m.acquire();
    m.release();
  }
}
BENCHMARK(named_mutex_round_trip);

// Uses the same named mutex as above, but the thread already holds it, so every timed acquire is a
// nested one; the release after the loop balances the acquire made before it.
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

// The unnamed replay::mutex is created without a scoped machine, unlike the two named-mutex
// benchmarks.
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

void robust_shared_mutex_round_trip(benchmark::State& state) {
  // A process-shared mutex has to sit in memory that other processes can map, so it is placed in a
  // shared anonymous mapping; only this thread ever locks it.
  void* memory = ::mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* m = static_cast<pthread_mutex_t*>(memory);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &attributes);
  // Destroying the attribute object after init leaves the mutex already initialized from it
  // unaffected.
  pthread_mutexattr_destroy(&attributes);
  for (auto _ : state) {
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
  pthread_mutex_destroy(m);
  ::munmap(memory, sizeof(pthread_mutex_t));
}
BENCHMARK(robust_shared_mutex_round_trip);

}  // namespace

int main(int argc, char** argv) {
  // Each entry names two benchmarks by their registered names, so renaming a benchmark function
  // means changing these strings too.
  return bench::run_with_ratios(argc, argv,
                                {{"named_mutex_round_trip", "std_mutex_round_trip", "goal: at most 20x", true},
                                 {"named_mutex_round_trip", "robust_shared_mutex_round_trip", "for reference", true}});
}
