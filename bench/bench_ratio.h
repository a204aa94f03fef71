// Runs the registered benchmarks and prints, for each pair, the ratio of
// our time to the peer's time ("ratio LABEL = X"; below 1 means ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace nimbic::bench {

struct RatioPair {
  const char* label;
  const char* ours;    // benchmark name of our implementation
  const char* theirs;  // benchmark name of the peer
};

// Console output as usual, plus the time per iteration of every run; with
// repetitions the median stands for the benchmark (it is the only run
// reported under --benchmark_report_aggregates_only).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
      else if (run.aggregate_name == "median")
        times[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const RatioPair& p : pairs) {
    auto ours = reporter.times.find(p.ours);
    auto theirs = reporter.times.find(p.theirs);
    if (ours != reporter.times.end() && theirs != reporter.times.end() && theirs->second > 0)
      std::printf("ratio %s = %.2f\n", p.label, ours->second / theirs->second);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace nimbic::bench
