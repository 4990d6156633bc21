// Puts arbitrary bytes under the staged approval store's three data keys (the in-app review
// queue, the staged decision queue and the pending-approval list) and runs its operations over
// them. Nothing may crash; an unreadable queue reads empty, and a decision the store stages
// itself is listed afterwards.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KivoTransport/queue/approval_decision_store.h"

namespace {

// Each input is written unchanged under all three keys of one defaults document, and a store
// opened over it is driven in order: pending approvals are evaluated, reviews consumed, staged
// decisions marked and acknowledged, and last a new decision is staged. The document is deleted
// before each input, so nothing carries over from the previous one, while the directory and the
// clock are made once and kept for the process.
struct Scratch {
  Scratch() {
    // Memory-backed when the machine has it: every store write syncs its file.
    char shared[] = "/dev/shm/approval-store-fuzz-XXXXXX";
    char temporary[] = "/tmp/approval-store-fuzz-XXXXXX";
    // mkdtemp fills in the X's within the array and returns that same array on success, so path
    // must copy the name before the arrays go out of scope.
    const char* made = ::mkdtemp(shared);
    if (made == nullptr) made = ::mkdtemp(temporary);
    if (made == nullptr) std::abort();
    path = made;
  }
  ~Scratch() {
    // With an error_code a failed removal is ignored; an exception leaving the destructor would
    // end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const std::filesystem::path& scratch() {
  static const Scratch directory;
  return directory.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivo::transport::KivoApprovalDecisionStore;
  const std::filesystem::path document = scratch() / "suite.json";
  std::filesystem::remove(document);
  auto defaults = std::make_shared<platform::defaults::UserDefaults>(document.string());
  const support::Bytes bytes(data, data + size);
  for (std::string_view key :
       {KivoApprovalDecisionStore::stagedReviewQueueKey, KivoApprovalDecisionStore::stagedDecisionQueueKey,
        KivoApprovalDecisionStore::pendingApprovalsKey}) {
    defaults->set(key, platform::defaults::DefaultsValue(bytes));
  }

  // A constant, so the static clock, set only on the first call, still agrees with now on later
  // ones.
  const support::Date now = support::Date::fromTimeIntervalSinceReferenceDate(790000000);
  static const support::ManualClock clock(now);
  KivoApprovalDecisionStore store(defaults, {&clock, {"group.com.velmora.korvane", [] { return true; }, {}, {}}});

  const auto pending = store.pendingApprovals();
  for (const auto& approval : pending) {
    (void)store.evaluate(approval.id, kivo::KivoApprovalDecision::approve,
                         kivo::KivoApprovalDecisionSource::kivoHubInbox, kivo::KivoApprovalConfirmation::absent);
  }
  const auto reviews = store.stagedInAppReviewIDs(now);
  if (reviews.size() > KivoApprovalDecisionStore::stagedReviewCapacity) __builtin_trap();
  // The callback answers false, true, false and so on, so two offered reviews exercise both
  // outcomes.
  std::size_t calls = 0;
  (void)store.consumeStagedInAppReviews(now, [&](const std::string&) { return ++calls % 2 == 0; });

  const auto decisions = store.stagedApprovalDecisions(now);
  if (decisions.size() > KivoApprovalDecisionStore::stagedDecisionCapacity) __builtin_trap();
  for (const auto& decision : decisions) {
    (void)decision.isReadyForDelivery(now, KivoApprovalDecisionStore::stagedDecisionRetryDelay);
    store.markStagedApprovalDecisionAttempted(decision.id, support::Uuid(), now);
    store.acknowledgeStagedApprovalDecision(decision.id, support::Uuid());
  }
  const kivo::KivoPlatformApprovalResolution mine{"fuzz-approval", true, std::nullopt, std::nullopt, std::nullopt};
  const auto id = store.stageApprovalDecision(mine, support::Uuid::random(), now);
  bool listed = false;
  // Looked up by id, since entries from the input may still be listed beside it.
  for (const auto& decision : store.stagedApprovalDecisions(now)) listed = listed || decision.id == id;
  if (!listed) __builtin_trap();
  return 0;
}
