// Puts arbitrary bytes under the intent queue's key, as another process or an older build might
// have left them, and has the store read the queue; every envelope it yields is then normalised
// and read through every accessor. Nothing may crash, and a queue that reads must keep reading
// the same after the store has rewritten it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KivoTransport/queue/intent_transport_queue_store.h"
#include "Platform/log/process_log.h"

namespace {

struct Scratch {
  Scratch() {
    // Memory-backed when the machine has it: every store write syncs its file.
    char shared[] = "/dev/shm/intent-queue-fuzz-XXXXXX";
    char temporary[] = "/tmp/intent-queue-fuzz-XXXXXX";
    const char* made = ::mkdtemp(shared);
    if (made == nullptr) made = ::mkdtemp(temporary);
    if (made == nullptr) std::abort();
    path = made;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const std::filesystem::path& scratch() {
  static const Scratch directory;
  return directory.path;
}

void readEverything(const kivo::KivoIntentTransportEnvelope& envelope, const support::Clock& clock) {
  (void)envelope.commandText();
  (void)envelope.chatText();
  (void)envelope.chatSessionID();
  (void)envelope.actionEnvelope();
  (void)envelope.browserOpenRequest(clock);
  (void)envelope.browserOpenURL(clock);
  (void)envelope.transportText(clock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivo::transport::KivoIntentTransportQueueStore;
  const std::filesystem::path document = scratch() / "suite.json";
  std::filesystem::remove(document);
  auto defaults = std::make_shared<platform::defaults::UserDefaults>(document.string());
  defaults->set(KivoIntentTransportQueueStore::queueKey,
                platform::defaults::DefaultsValue(support::Bytes(data, data + size)));

  static const support::ManualClock clock(support::Date::fromTimeIntervalSinceReferenceDate(790000000));
  // As under the harness: no lock file for a suite that only this process sees.
  KivoIntentTransportQueueStore store(defaults, {&clock, {"group.com.velmora.korvane", [] { return true; }, {}, {}}});
  platform::log::ProcessLogCapture quiet;
  const auto entries = store.pendingEnvelopes();
  for (const auto& envelope : entries) {
    readEverything(envelope, clock);
    readEverything(KivoIntentTransportQueueStore::normalizedForQueue(envelope, clock), clock);
  }
  if (!entries.empty()) {
    store.enqueue(entries.front());
    if (store.pendingCount() != static_cast<std::int64_t>(entries.size()) + 1) __builtin_trap();
  }
  return 0;
}
