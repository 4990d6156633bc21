// The benchmarks' common entry: runs the benchmarks named on the command line with the console
// reporter, remembering each one's real time per iteration (the mean, under repetitions), and
// then hands those timings to a summary that prints the ratios a benchmark file is about.
//
//   return bench::runBenchmarks(argc, argv, [](const bench::Timings& t) {
//     t.printRatio("ping", "BM_CallPing/real_time", "BM_BareEchoPing/real_time", "call/bare-echo");
//   });
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace bench {

class Timings {
 public:
  // By full run name ("BM_Create/4096/real_time") or by function name ("BM_Create"), in the
  // benchmark's own time unit.
  std::optional<double> time(const std::string& name) const;
  // "<what>: <label> time ratio 1.23" when both are known and the baseline is not zero.
  void printRatio(const std::string& what, const std::string& measured, const std::string& baseline,
                  const std::string& label) const;
  void record(const std::string& name, double time) { times_[name] = time; }

 private:
  std::map<std::string, double> times_;
};

int runBenchmarks(int argc, char** argv, const std::function<void(const Timings&)>& summary);

}  // namespace bench
