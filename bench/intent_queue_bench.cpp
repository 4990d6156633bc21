// One append to the intent queue holding 10, 1,000 and 10,000 entries, through the real store
// on a real app-group suite (the queue file lock taken, the suite's document replaced durably),
// against a bare durable replace of the same document bytes: a temporary file written and
// flushed, renamed over the document, the directory flushed. The append that follows each
// measured one is taken out again outside the timing, so the queue keeps its size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KivoTransport/queue/intent_transport_queue_store.h"
#include "Platform/defaults/user_defaults.h"
#include "Support/json/codec.h"
#include "bench/support/timings.h"

namespace bench {
namespace {

using kivo::transport::KivoIntentTransportQueueStore;
using kivo::KivoIntentTransportSource;
using kivo::transport::KivoQueueLockPlace;

std::string scratchDirectory() {
  std::string pattern = "/tmp/intent-queue-bench.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

struct Fixture {
  std::string root = scratchDirectory();
  std::string document = root + "/suite.json";
  std::shared_ptr<platform::defaults::UserDefaults> suite =
      std::make_shared<platform::defaults::UserDefaults>(document);
  std::unique_ptr<KivoIntentTransportQueueStore> store;

  explicit Fixture(std::int64_t entries) {
    KivoQueueLockPlace place{"group.com.velmora.korvane", [] { return false; },
                             [this] {
                               platform::appgroup::StandardDirectories dirs;
                               dirs.home = root;
                               dirs.userData = root + "/data";
                               dirs.temporary = root + "/tmp";
                               return dirs;
                             },
                             [this] { return root + "/runtime"; }};
    store = std::make_unique<KivoIntentTransportQueueStore>(
        suite, KivoIntentTransportQueueStore::Environment{&support::SystemClock::shared(), std::move(place)});
    // A few other keys of the suite beside the queue, as the app group holds them.
    suite->set("widget.snapshot.updatedAt", platform::defaults::DefaultsValue(std::int64_t{1'700'000'000}));
    suite->set("widget.focus.title", platform::defaults::DefaultsValue("Write the quarterly report"));
    // The stored queue written at once (appending one by one would rewrite it `entries` times),
    // then one append taken out again, so the store holds the queue as a process that appended
    // before does.
    std::vector<kivo::KivoIntentTransportEnvelope> queued;
    for (std::int64_t i = 0; i < entries; ++i) {
      queued.push_back({kivo::KivoIntentTransportEnvelope::currentSchemaVersion,
                        support::Uuid::random(),
                        kivo::KivoIntentTransportAction::command,
                        KivoIntentTransportSource::siri,
                        {{"command", "/open the project notes number " + std::to_string(i)}},
                        support::SystemClock::shared().now()});
    }
    const std::string snapshot = R"({"schemaVersion":2,"entries":)" + support::json::encode(queued) + "}";
    suite->set(KivoIntentTransportQueueStore::queueKey,
               platform::defaults::DefaultsValue(support::Bytes::fromString(snapshot)));
    const support::Uuid warmUp = support::Uuid::random();
    store->enqueueCommand("warm up", KivoIntentTransportSource::siri, warmUp);
    if (!store->remove(warmUp) || store->pendingCount() != entries) std::abort();
  }
  ~Fixture() {
    std::error_code failed;
    std::filesystem::remove_all(root, failed);
    if (failed) std::fprintf(stderr, "could not remove %s: %s\n", root.c_str(), failed.message().c_str());
  }
  std::string documentBytes() const {
    std::ifstream in(document, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

void BM_IntentQueueAppend(benchmark::State& state) {
  Fixture fixture(state.range(0));
  std::size_t documentSize = 0;
  for (auto _ : state) {
    const support::Uuid id = support::Uuid::random();
    fixture.store->enqueueCommand("summarise today's messages", KivoIntentTransportSource::iosWidget, id);
    state.PauseTiming();
    documentSize = fixture.documentBytes().size();
    if (!fixture.store->remove(id)) state.SkipWithError("the appended entry is missing");
    state.ResumeTiming();
  }
  state.counters["document_bytes"] = static_cast<double>(documentSize);
}

// The floor the stored form sets: the same document bytes replaced durably.
void BM_BareDurableReplace(benchmark::State& state) {
  Fixture fixture(state.range(0));
  fixture.store->enqueueCommand("summarise today's messages", KivoIntentTransportSource::iosWidget,
                                support::Uuid::random());
  const std::string bytes = fixture.documentBytes();
  const std::string temporary = fixture.root + "/.suite.json.tmp";
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), fixture.document.c_str()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    const int dir = ::open(fixture.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) {
      state.SkipWithError("directory flush failed");
      break;
    }
  }
  state.counters["document_bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK(BM_IntentQueueAppend)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareDurableReplace)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::Timings& timings) {
    for (const char* size : {"10", "1000", "10000"}) {
      const std::string append = std::string("BM_IntentQueueAppend/") + size + "/real_time";
      const std::string bare = std::string("BM_BareDurableReplace/") + size + "/real_time";
      for (const bench::Clock clock : {bench::Clock::real, bench::Clock::cpu}) {
        timings.printRatio(std::string("append, ") + size + " entries", append, bare, "append/bare-replace", clock);
      }
    }
  });
}
