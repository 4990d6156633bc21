#include "bench/support/timings.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace bench {
namespace {

class TimingReporter : public benchmark::ConsoleReporter {
 public:
  explicit TimingReporter(Timings& timings) : timings_(timings) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      // Under repetitions the mean stands for the benchmark; otherwise its single run.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      timings_.record(run.run_name.str(), run.GetAdjustedRealTime());
      timings_.record(run.run_name.function_name, run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Timings& timings_;
};

}  // namespace

std::optional<double> Timings::time(const std::string& name) const {
  const auto found = times_.find(name);
  if (found == times_.end()) return std::nullopt;
  return found->second;
}

void Timings::printRatio(const std::string& what, const std::string& measured, const std::string& baseline,
                         const std::string& label) const {
  const std::optional<double> m = time(measured), b = time(baseline);
  if (!m || !b || *b <= 0) return;
  std::printf("%s: %s time ratio %.2f\n", what.c_str(), label.c_str(), *m / *b);
}

int runBenchmarks(int argc, char** argv, const std::function<void(const Timings&)>& summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Timings timings;
  TimingReporter reporter(timings);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  summary(timings);
  return 0;
}

}  // namespace bench
