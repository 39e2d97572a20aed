// A benchmark program that runs its peers in the same run ends with one line per comparison: how many times
// the peer's time per iteration ours takes. The machine is shared and loaded, so only figures from one run are
// compared; with --benchmark_repetitions the medians are used. Single-threaded comparisons may use CPU time,
// which a loaded machine disturbs less than the wall clock.
//
//   int main(int argc, char** argv) {
//     return bench::run_with_ratios(argc, argv, {{"ours", "peer", "goal: at most 20x"}});
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct comparison {
  std::string ours;  // benchmark function names
  std::string peer;
  std::string goal;  // printed beside the ratio
  bool cpu_time = false;
};

namespace detail {

// The console report, and each benchmark's time per iteration (its median when there are repetitions).
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const std::pair<double, double> times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_[name] = times;
      } else if (run.run_type == Run::RT_Iteration) {
        single_[name] = times;
      }
    }
  }

  // <= 0 when the benchmark did not run.
  double time_of(const std::string& name, bool cpu_time) const {
    auto pick = [&](const std::pair<double, double>& t) { return cpu_time ? t.second : t.first; };
    if (auto it = median_.find(name); it != median_.end()) return pick(it->second);
    if (auto it = single_.find(name); it != single_.end()) return pick(it->second);
    return 0;
  }

 private:
  std::map<std::string, std::pair<double, double>> median_;  // real time, CPU time
  std::map<std::string, std::pair<double, double>> single_;
};

}  // namespace detail

inline int run_with_ratios(int argc, char** argv, const std::vector<comparison>& comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  detail::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const comparison& c : comparisons) {
    const double ours = reporter.time_of(c.ours, c.cpu_time);
    const double peer = reporter.time_of(c.peer, c.cpu_time);
    if (ours <= 0 || peer <= 0) continue;
    std::printf("ratio %s / %s: %.2fx the peer's %s time per iteration (%s)\n", c.ours.c_str(), c.peer.c_str(),
                ours / peer, c.cpu_time ? "CPU" : "real", c.goal.c_str());
  }
  return 0;
}

}  // namespace bench
