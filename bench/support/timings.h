// The benchmarks' common entry: runs the benchmarks named on the command line with the console
// reporter, remembering each one's real and CPU time per iteration (the mean, under repetitions,
// and the time of every repetition), and then hands those timings to a summary that prints the
// ratios a benchmark file is about; under repetitions the ratios of the minima and of the medians.
//
//   return bench::runBenchmarks(argc, argv, [](const bench::Timings& t) {
//     t.printRatio("ping", "BM_CallPing/real_time", "BM_BareEchoPing/real_time", "call/bare-echo");
//   });
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Real time counts waiting (for a disk, a peer); CPU time is the fairer measure of work done on
// one thread when other programs share the machine.
enum class Clock { real, cpu };

class Timings {
 public:
  // By full run name ("BM_Create/4096/real_time") or by function name ("BM_Create"), in the
  // benchmark's own time unit.
  std::optional<double> time(const std::string& name, Clock clock = Clock::real) const;
  // The fastest and the middle repetition (the single run without repetitions).
  std::optional<double> min(const std::string& name, Clock clock = Clock::real) const;
  std::optional<double> median(const std::string& name, Clock clock = Clock::real) const;
  // "<what>: <label> time ratio 1.23" when both are known and the baseline is not zero, followed
  // by " (min 1.20, median 1.22)" when both ran with repetitions.
  void printRatio(const std::string& what, const std::string& measured, const std::string& baseline,
                  const std::string& label, Clock clock = Clock::real) const;

  void record(const std::string& name, double realTime, double cpuTime);
  void recordRepetition(const std::string& name, double realTime, double cpuTime);

 private:
  struct Samples {
    std::optional<double> mean[2];
    std::vector<double> repetitions[2];
  };
  const Samples* find(const std::string& name) const;
  std::map<std::string, Samples> samples_;
};

int runBenchmarks(int argc, char** argv, const std::function<void(const Timings&)>& summary);

}  // namespace bench
