/*
 * Runs the selected benchmarks and keeps their times so that ratios can be worked out afterwards.
 * The reporter receives finished runs from the library, files each usable one under its full run
 * name and its bare function name, and then lets the console reporter print its table. The summary
 * runs last, because lookups find only what the reporter has already stored.
 */
#include "bench/support/timings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

// Must match the order in which record and recordRepetition fill the two-element arrays.
std::size_t slot(Clock clock) { return clock == Clock::real ? 0 : 1; }

class TimingReporter : public benchmark::ConsoleReporter {
 public:
  explicit TimingReporter(Timings& timings) : timings_(timings) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      const double real = run.GetAdjustedRealTime(), cpu = run.GetAdjustedCPUTime();
      if (run.run_type == Run::RT_Iteration) {
        timings_.recordRepetition(run.run_name.str(), real, cpu);
        // Argument variants share this entry: two variants with three repetitions each leave six
        // values here, while its mean is that of the variant reported last.
        timings_.recordRepetition(run.run_name.function_name, real, cpu);
      }
      // Under repetitions the mean stands for the benchmark; otherwise its single run.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      // Single repetitions pass here too; their mean is reported after them and overwrites what
      // they left.
      timings_.record(run.run_name.str(), real, cpu);
      timings_.record(run.run_name.function_name, real, cpu);
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Timings& timings_;
};

}  // namespace

void Timings::record(const std::string& name, double realTime, double cpuTime) {
  Samples& s = samples_[name];
  s.mean[0] = realTime;
  s.mean[1] = cpuTime;
}

void Timings::recordRepetition(const std::string& name, double realTime, double cpuTime) {
  Samples& s = samples_[name];
  s.repetitions[0].push_back(realTime);
  s.repetitions[1].push_back(cpuTime);
}

const Timings::Samples* Timings::find(const std::string& name) const {
  const auto found = samples_.find(name);
  return found == samples_.end() ? nullptr : &found->second;
}

std::optional<double> Timings::time(const std::string& name, Clock clock) const {
  const Samples* s = find(name);
  return s ? s->mean[slot(clock)] : std::nullopt;
}

std::optional<double> Timings::min(const std::string& name, Clock clock) const {
  const Samples* s = find(name);
  // Without stored repetitions, as when only aggregates are reported, the mean answers instead; an
  // unknown name still gives nothing.
  if (!s || s->repetitions[slot(clock)].empty()) return time(name, clock);
  const std::vector<double>& r = s->repetitions[slot(clock)];
  return *std::min_element(r.begin(), r.end());
}

std::optional<double> Timings::median(const std::string& name, Clock clock) const {
  const Samples* s = find(name);
  if (!s || s->repetitions[slot(clock)].empty()) return time(name, clock);
  std::vector<double> sorted = s->repetitions[slot(clock)];
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // Values 5, 1, 3 sort to 1, 3, 5 and give index 1, so 3; values 1, 2, 3, 10 give (2 + 3) / 2 =
  // 2.5.
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

void Timings::printRatio(const std::string& what, const std::string& measured, const std::string& baseline,
                         const std::string& label, Clock clock) const {
  const std::optional<double> m = time(measured, clock), b = time(baseline, clock);
  if (!m || !b || *b <= 0) return;
  std::printf("%s: %s %stime ratio %.3g", what.c_str(), label.c_str(), clock == Clock::real ? "" : "CPU ", *m / *b);
  const auto repeated = [&](const std::string& name) {
    const Samples* s = find(name);
    // A single run is its own minimum and median, so the extra figures would only repeat the first
    // ratio.
    return s && s->repetitions[slot(clock)].size() > 1;
  };
  if (repeated(measured) && repeated(baseline)) {
    std::printf(" (min %.3g, median %.3g)", *min(measured, clock) / *min(baseline, clock),
                *median(measured, clock) / *median(baseline, clock));
  }
  std::printf("\n");
}

int runBenchmarks(int argc, char** argv, const std::function<void(const Timings&)>& summary) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so anything left over ends the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Timings timings;
  TimingReporter reporter(timings);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  summary(timings);
  return 0;
}

}  // namespace bench
