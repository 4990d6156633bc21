// Works on the shared stores of the app group that the environment (XDG_DATA_HOME) leads to,
// as a companion process or the host application would, and reports on standard output.
//   enqueue <first> <count>    queues the commands "id-<n>" for n in [first, first + count)
//   drain <stop file>          drains until the stop file exists and a drain finds nothing;
//                              prints each command taken, one per line
//   stage <prefix> <count>     stages decisions "<prefix>-<n>", marks each attempted and
//                              acknowledges every other one; prints "kept <approval id>" or
//                              "acked <approval id>", and "fault <text>" whenever its own
//                              write is not what it reads back
//   chat <bytes>               queues one chat of that many letters; prints "id <intent id>"
//   hold                       takes the queue's file lock, prints "held" and keeps it until
//                              killed
//   report                     prints "pending <count>", "archived <yes|no>", "staged <count>"
//                              and "key <name>" for every key of the group's suite
// Exit status 0, or 64 for arguments it does not understand.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KivoTransport/queue/approval_decision_store.h"
#include "KivoTransport/queue/intent_transport_queue_store.h"
#include "KivoTransport/queue/queue_file_lock.h"

namespace {

using kivo::transport::KivoApprovalDecisionStore;
using kivo::transport::KivoIntentTransportQueueStore;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int enqueue(int first, int count) {
  for (int n = first; n < first + count; ++n) {
    KivoIntentTransportQueueStore::shared().enqueueCommand(
        "id-" + std::to_string(n), kivo::KivoIntentTransportSource::macShortcut, support::Uuid::random());
  }
  return 0;
}

int drain(const std::string& stopFile) {
  for (;;) {
    struct stat info {};
    const bool stopping = ::stat(stopFile.c_str(), &info) == 0;
    const auto taken = KivoIntentTransportQueueStore::drain();
    for (const auto& envelope : taken) say(envelope.commandText().value_or("?"));
    if (stopping && taken.empty()) return 0;
    if (taken.empty()) ::usleep(2000);
  }
}

bool listed(const std::vector<kivo::KivoStagedApprovalDecision>& decisions, const support::Uuid& id) {
  return std::any_of(decisions.begin(), decisions.end(),
                     [&](const kivo::KivoStagedApprovalDecision& decision) { return decision.id == id; });
}

int stage(const std::string& prefix, int count) {
  KivoApprovalDecisionStore& store = KivoApprovalDecisionStore::shared();
  std::vector<support::Uuid> kept;
  for (int n = 0; n < count; ++n) {
    const std::string approval = prefix + "-" + std::to_string(n);
    const kivo::KivoPlatformApprovalResolution resolution{approval, true, std::nullopt,
                                                          kivo::KivoApprovalDecisionSource::notification, std::nullopt};
    const support::Uuid request = support::Uuid::random();
    const std::optional<support::Uuid> id =
        store.stageApprovalDecision(resolution, support::Uuid::random(), support::Date::now());
    if (!id) {
      say("fault nothing staged for " + approval);
      continue;
    }
    store.markStagedApprovalDecisionAttempted(*id, request, support::Date::now());
    if (!listed(store.stagedApprovalDecisions(support::Date::now()), *id)) say("fault lost " + approval);
    if (n % 2 == 0) {
      store.acknowledgeStagedApprovalDecision(*id, request);
      if (listed(store.stagedApprovalDecisions(support::Date::now()), *id)) say("fault kept " + approval);
      say("acked " + approval);
    } else {
      kept.push_back(*id);
      say("kept " + approval);
    }
    const auto now = store.stagedApprovalDecisions(support::Date::now());
    for (const support::Uuid& mine : kept) {
      if (!listed(now, mine)) say("fault lost an earlier decision before " + approval);
    }
  }
  return 0;
}

int chat(std::size_t bytes) {
  const support::Uuid id = KivoIntentTransportQueueStore::shared().enqueueChat(
      std::string(bytes, 'c'), kivo::KivoIntentTransportSource::siri, support::Uuid::random(), std::nullopt);
  say("id " + id.string());
  return 0;
}

int hold() {
  kivo::transport::withQueueFileLock(
      kivo::transport::KivoQueueLockPlace::process(KivoIntentTransportQueueStore::appGroupID()), [] {
        say("held");
        for (;;) ::pause();
      });
  return 0;
}

int report() {
  KivoIntentTransportQueueStore& queue = KivoIntentTransportQueueStore::shared();
  say("pending " + std::to_string(queue.pendingCount()));
  say(std::string("archived ") + (queue.hasArchivedCommands() ? "yes" : "no"));
  say("staged " +
      std::to_string(KivoApprovalDecisionStore::shared().stagedApprovalDecisions(support::Date::now()).size()));
  for (const auto& [key, value] : KivoIntentTransportQueueStore::defaultDefaults()->dictionaryRepresentation()) {
    say("key " + key);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "enqueue" && argc == 4) return enqueue(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "drain" && argc == 3) return drain(argv[2]);
  if (mode == "stage" && argc == 4) return stage(argv[2], std::atoi(argv[3]));
  if (mode == "chat" && argc == 3) return chat(std::strtoull(argv[2], nullptr, 10));
  if (mode == "report" && argc == 2) return report();
  if (mode == "hold" && argc == 2) return hold();
  std::fputs(
      "usage: queue_store_peer enqueue <first> <count> | drain <stop file> | stage <prefix> <count> | chat <bytes> | "
      "report | hold\n",
      stderr);
  return 64;
}
