// Time to route a 1 MB typed request, against the bare lower-casing of the same text (every
// route normalises the request once per predicate, so a small multiple of it is the floor).
// Three shapes: plain prose, a request full of unclosed "<html>" tags (quadratic under a
// regex engine's document search) and one that embeds a long HTML document.
#include <benchmark/benchmark.h>

#include <string>

#include "KivoProtocol/surfaces/routing_policy.h"
#include "Support/text/case_mapping.h"
#include "bench/support/timings.h"

namespace {

constexpr std::size_t kRequestBytes = 1'000'000;

std::string repeated(const std::string& piece) {
  std::string text;
  while (text.size() < kRequestBytes) text += piece;
  return text;
}

const std::string& request(int shape) {
  static const std::string prose = repeated("Please review the build output and tell me what failed. ");
  static const std::string unclosed = repeated("<html> x ");
  static const std::string document = "write this page and run it <html>" + repeated("<p>text</p>") + "</html>";
  return shape == 0 ? prose : shape == 1 ? unclosed : document;
}

void BM_Recommendation(benchmark::State& state) {
  const std::string& text = request(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kivo::KivoSurfaceRoutingPolicy::recommendation(text, true, false, false));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Recommendation)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLowercasing(benchmark::State& state) {
  const std::string& text = request(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(support::text::lowercased(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareLowercasing)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::Timings& t) {
    t.printRatio("prose", "BM_Recommendation/0/real_time", "BM_BareLowercasing/0/real_time", "route/lower-case");
    t.printRatio("unclosed tags", "BM_Recommendation/1/real_time", "BM_BareLowercasing/1/real_time",
                 "route/lower-case");
    t.printRatio("embedded document", "BM_Recommendation/2/real_time", "BM_BareLowercasing/2/real_time",
                 "route/lower-case");
  });
}
