/*
 * Keeps pending approvals, staged reviews, staged decisions and a request to open the inbox in a
 * defaults suite that several processes share. Access to stored values runs inside locked(), so
 * that a read, its change and the write form one step. Both queues are stored as JSON with a
 * version number, and are pruned by age and count whenever they are loaded. A staged decision can
 * be marked with the request that carries it, lose that mark when the request fails, and is
 * removed once acknowledged.
 */
#include "KivoTransport/queue/approval_decision_store.h"

#include <algorithm>
#include <boost/describe/class.hpp>
#include <utility>

#include "KivoTransport/queue/intent_transport_queue_store.h"
#include "Platform/defaults/defaults_locations.h"
#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace kivo::transport {
namespace {

using platform::defaults::DefaultsValue;
using platform::defaults::UserDefaults;
using Store = KivoApprovalDecisionStore;

struct StagedReview {
  std::string approvalID{};
  support::Date stagedAt{};
};
BOOST_DESCRIBE_STRUCT(StagedReview, (), (approvalID, stagedAt))
SUPPORT_JSON_DEFINE(StagedReview);

// The version lies beside the entries so that a loader can turn down a layout it does not know.
// The default of 0 equals neither version constant, so it is never accepted as current.
struct StagedReviewQueue {
  std::int64_t schemaVersion = 0;
  std::vector<StagedReview> entries{};
};
BOOST_DESCRIBE_STRUCT(StagedReviewQueue, (), (schemaVersion, entries))
SUPPORT_JSON_DEFINE(StagedReviewQueue);

struct StagedDecisionQueue {
  std::int64_t schemaVersion = 0;
  std::vector<KivoStagedApprovalDecision> entries{};
};
BOOST_DESCRIBE_STRUCT(StagedDecisionQueue, (), (schemaVersion, entries))
SUPPORT_JSON_DEFINE(StagedDecisionQueue);

// Loaders test for equality, so raising one of these numbers makes the next load delete the queues
// stored under the old one.
constexpr std::int64_t kReviewQueueVersion = 2;
constexpr std::int64_t kDecisionQueueVersion = 1;

template <class T>
std::optional<T> decoded(const std::optional<support::Bytes>& bytes) {
  // A missing value and an undecodable one both give nullopt; a caller that has to tell them apart
  // asks the defaults again.
  if (!bytes) return std::nullopt;
  try {
    // A copy: an empty value has no buffer, and the parser must not be handed a null one.
    return support::json::decode<T>(std::string(bytes->view()));
  } catch (const support::json::DecodingError&) {
    return std::nullopt;
  }
}

template <class T>
std::optional<support::Bytes> encoded(const T& value) {
  try {
    // A value that cannot be encoded gives nullopt, and callers then leave what is already stored
    // as it was.
    return support::Bytes::fromString(support::json::encode(value));
  } catch (const support::json::EncodingError&) {
    return std::nullopt;
  }
}

// Drops entries staged more than `retention` seconds before `now` (an entry exactly that old,
// or staged in the future, stays), then the oldest beyond `capacity`.
template <class Entry>
void prune(std::vector<Entry>& entries, support::Date now, double retention, std::size_t capacity) {
  std::erase_if(entries, [&](const Entry& entry) { return now.timeIntervalSince(entry.stagedAt) > retention; });
  // The oldest entries are at the front because new and restaged ones are appended. With 5 entries
  // and a capacity of 3 the first two go; the size check keeps the subtraction from reaching
  // before the beginning.
  if (entries.size() > capacity) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(capacity));
}

// Merges the single ID of the legacy key into the queue but does not write the result. Callers
// follow up with saveReviews; otherwise that ID would count as newly staged at every load.
std::vector<StagedReview> loadReviews(UserDefaults& defaults, support::Date now) {
  std::vector<StagedReview> entries;
  const std::optional<support::Bytes> bytes = defaults.data(Store::stagedReviewQueueKey);
  std::optional<StagedReviewQueue> queue = decoded<StagedReviewQueue>(bytes);
  if (queue && queue->schemaVersion == kReviewQueueVersion) {
    entries = std::move(queue->entries);
  } else if (defaults.object(Store::stagedReviewQueueKey)) {
    // Something is stored but is undecodable or of another version, so it is cleared away and the
    // list starts empty.
    defaults.remove(Store::stagedReviewQueueKey);
  }
  if (const std::optional<std::string> legacy = defaults.string(Store::legacyStagedReviewKey)) {
    const std::string id(support::text::trimWhitespaceAndNewlines(*legacy));
    const bool held =
        std::any_of(entries.begin(), entries.end(), [&](const StagedReview& entry) { return entry.approvalID == id; });
    // The legacy value carries no time, so its retention starts now. A blank ID, or one the queue
    // already holds, is not added.
    if (!id.empty() && !held) entries.push_back({id, now});
  }
  prune(entries, now, Store::stagedReviewRetention, Store::stagedReviewCapacity);
  return entries;
}

void saveReviews(UserDefaults& defaults, const std::vector<StagedReview>& entries) {
  if (entries.empty()) {
    defaults.remove(Store::stagedReviewQueueKey);
  } else if (const std::optional<support::Bytes> bytes = encoded(StagedReviewQueue{kReviewQueueVersion, entries})) {
    defaults.set(Store::stagedReviewQueueKey, DefaultsValue(*bytes));
  }
  // The loaded list already contains the legacy ID, so its old key has done its work.
  defaults.remove(Store::legacyStagedReviewKey);
}

// Pruning changes only the returned list; expired entries stay in the defaults until the next
// save.
std::vector<KivoStagedApprovalDecision> loadDecisions(UserDefaults& defaults, support::Date now) {
  std::vector<KivoStagedApprovalDecision> entries;
  std::optional<StagedDecisionQueue> queue = decoded<StagedDecisionQueue>(defaults.data(Store::stagedDecisionQueueKey));
  if (queue && queue->schemaVersion == kDecisionQueueVersion) {
    entries = std::move(queue->entries);
  } else if (defaults.object(Store::stagedDecisionQueueKey)) {
    defaults.remove(Store::stagedDecisionQueueKey);
  }
  prune(entries, now, Store::stagedDecisionRetention, Store::stagedDecisionCapacity);
  return entries;
}

void saveDecisions(UserDefaults& defaults, const std::vector<KivoStagedApprovalDecision>& entries) {
  if (entries.empty()) {
    defaults.remove(Store::stagedDecisionQueueKey);
  } else if (const std::optional<support::Bytes> bytes = encoded(StagedDecisionQueue{kDecisionQueueVersion, entries})) {
    defaults.set(Store::stagedDecisionQueueKey, DefaultsValue(*bytes));
  }
}

}  // namespace

const std::string& KivoApprovalDecisionStore::appGroupID() { return KivoIntentTransportQueueStore::appGroupID(); }

KivoApprovalDecisionStore& KivoApprovalDecisionStore::shared() {
  // A function-local static is built once, even when several threads make the first call together.
  // If the suite cannot be opened, the standard defaults take its place.
  static KivoApprovalDecisionStore store([] {
    if (std::unique_ptr<UserDefaults> suite = platform::defaults::openSuite(appGroupID())) {
      return std::shared_ptr<UserDefaults>(std::move(suite));
    }
    // The standard defaults live for the process; the pointer only borrows them.
    return std::shared_ptr<UserDefaults>(&platform::defaults::standardUserDefaults(), [](UserDefaults*) {});
  }());
  return store;
}

KivoApprovalDecisionStore::KivoApprovalDecisionStore(std::shared_ptr<UserDefaults> defaults)
    : KivoApprovalDecisionStore(std::move(defaults), Environment{}) {}

KivoApprovalDecisionStore::KivoApprovalDecisionStore(std::shared_ptr<UserDefaults> defaults, Environment environment)
    : defaults_(std::move(defaults)), environment_(std::move(environment)) {}

// In-process lock first, then the file lock the intent queue uses: the two stores share the
// suite's processes, and the same file keeps every read-modify-write whole across them.
template <class Body>
auto KivoApprovalDecisionStore::locked(Body&& body) {
  std::lock_guard guard(lock_);
  using Result = decltype(body());
  if constexpr (std::is_void_v<Result>) {
    withQueueFileLock(environment_.lockPlace, body);
  } else {
    // Carries the body's result out of the callback that the file lock runs, without asking the
    // type for a default constructor. The dereference relies on the body having run.
    std::optional<Result> result;
    withQueueFileLock(environment_.lockPlace, [&] { result.emplace(body()); });
    return std::move(*result);
  }
}

// Encoding happens before the locks are taken, to hold them for less time. If it fails, the
// earlier list stays.
void KivoApprovalDecisionStore::setPendingApprovals(const std::vector<KivoPlatformApprovalSummary>& approvals) {
  const std::optional<support::Bytes> bytes = encoded(approvals);
  if (!bytes) return;
  locked([&] {
    // An unchanged list is not written again.
    if (defaults_->data(pendingApprovalsKey) == *bytes) return;
    defaults_->set(pendingApprovalsKey, DefaultsValue(*bytes));
  });
}

std::vector<KivoPlatformApprovalSummary> KivoApprovalDecisionStore::pendingApprovals() {
  return locked([&] {
    // A list that is absent or cannot be decoded counts as no pending approvals.
    return decoded<std::vector<KivoPlatformApprovalSummary>>(defaults_->data(pendingApprovalsKey))
        .value_or(std::vector<KivoPlatformApprovalSummary>{});
  });
}

KivoApprovalDecisionDisposition KivoApprovalDecisionStore::evaluate(std::string_view approvalID,
                                                                    KivoApprovalDecision decision,
                                                                    KivoApprovalDecisionSource source,
                                                                    KivoApprovalConfirmation confirmation) {
  // The locks are held only for this read. The policy then judges a copy, so the stored list may
  // have changed by the time the caller acts on the answer.
  const std::vector<KivoPlatformApprovalSummary> pending = pendingApprovals();
  return KivoApprovalDecisionPolicy::evaluate(approvalID, pending, decision, source, confirmation);
}

KivoApprovalDecisionDisposition KivoApprovalDecisionStore::evaluate(const KivoPlatformApprovalResolution& resolution) {
  const std::vector<KivoPlatformApprovalSummary> pending = pendingApprovals();
  return KivoApprovalDecisionPolicy::evaluate(resolution, pending);
}

void KivoApprovalDecisionStore::stageInAppReview(std::string_view approvalID, support::Date stagedAt) {
  const std::string id(support::text::trimWhitespaceAndNewlines(approvalID));
  if (id.empty()) return;
  locked([&] {
    std::vector<StagedReview> entries = loadReviews(*defaults_, stagedAt);
    // Staging an ID again moves it to the end with its new time: a, b and then a once more leaves
    // b, a.
    std::erase_if(entries, [&](const StagedReview& entry) { return entry.approvalID == id; });
    entries.push_back({id, stagedAt});
    // The load has already cut the list to capacity, but the entry just added may exceed it by
    // one.
    prune(entries, stagedAt, stagedReviewRetention, stagedReviewCapacity);
    saveReviews(*defaults_, entries);
  });
}

// Reading also writes: saving stores the pruned list and completes the move away from the legacy
// key.
std::vector<std::string> KivoApprovalDecisionStore::stagedInAppReviewIDs(support::Date now) {
  return locked([&] {
    const std::vector<StagedReview> entries = loadReviews(*defaults_, now);
    saveReviews(*defaults_, entries);
    std::vector<std::string> ids;
    for (const StagedReview& entry : entries) ids.push_back(entry.approvalID);
    return ids;
  });
}

std::vector<std::string> KivoApprovalDecisionStore::consumeStagedInAppReviews(
    support::Date now, const std::function<bool(const std::string&)>& predicate) {
  return locked([&] {
    std::vector<StagedReview> remaining;
    std::vector<std::string> taken;
    for (StagedReview& entry : loadReviews(*defaults_, now)) {
      // The predicate runs while both locks are held, so a slow one keeps other users of the store
      // waiting. If it throws, the save below is skipped.
      if (predicate(entry.approvalID)) {
        taken.push_back(std::move(entry.approvalID));
      } else {
        remaining.push_back(std::move(entry));
      }
    }
    // Saved before the locks are released, so an ID that was taken is not handed to a second
    // caller.
    saveReviews(*defaults_, remaining);
    return taken;
  });
}

// Returns the id under which the decision is held, which need not be handoffID, or nullopt for a
// blank approval ID.
std::optional<support::Uuid> KivoApprovalDecisionStore::stageApprovalDecision(
    const KivoPlatformApprovalResolution& resolution, support::Uuid handoffID, support::Date stagedAt) {
  const std::string_view approvalID = support::text::trimWhitespaceAndNewlines(resolution.approvalId);
  if (approvalID.empty()) return std::nullopt;
  return locked([&] {
    std::vector<KivoStagedApprovalDecision> entries = loadDecisions(*defaults_, stagedAt);
    // The approve flag is part of the match, so an approval and a refusal of the same request are
    // held as two entries.
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const KivoStagedApprovalDecision& entry) {
      return entry.resolution.approvalId == approvalID && entry.resolution.approve == resolution.approve;
    });
    support::Uuid id = handoffID;
    if (same != entries.end()) {
      // A repeat keeps its id, request and last attempt, and takes the new resolution and time:
      // staged with h1 and then with h2, it still answers h1. The entry is moved out first because
      // erasing invalidates the iterator.
      KivoStagedApprovalDecision restaged = std::move(*same);
      entries.erase(same);
      restaged.resolution = resolution;
      restaged.stagedAt = stagedAt;
      id = restaged.id;
      entries.push_back(std::move(restaged));
    } else {
      entries.push_back({handoffID, resolution, stagedAt, std::nullopt, std::nullopt});
      // Only a new entry makes the list longer, so only this branch has to prune again.
      prune(entries, stagedAt, stagedDecisionRetention, stagedDecisionCapacity);
    }
    saveDecisions(*defaults_, entries);
    return id;
  });
}

std::vector<KivoStagedApprovalDecision> KivoApprovalDecisionStore::stagedApprovalDecisions(support::Date now) {
  return locked([&] {
    std::vector<KivoStagedApprovalDecision> entries = loadDecisions(*defaults_, now);
    // Writes back the pruned list, so expired decisions leave the defaults as well.
    saveDecisions(*defaults_, entries);
    return entries;
  });
}

void KivoApprovalDecisionStore::markStagedApprovalDecisionAttempted(const support::Uuid& id,
                                                                    const support::Uuid& requestID,
                                                                    support::Date attemptedAt) {
  locked([&] {
    std::vector<KivoStagedApprovalDecision> entries = loadDecisions(*defaults_, attemptedAt);
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const KivoStagedApprovalDecision& e) { return e.id == id; });
    if (entry == entries.end()) return;
    // The entry keeps its place and its stagedAt, so an attempt does not lengthen its retention.
    // An unknown id returns before anything is saved.
    entry->requestID = requestID;
    entry->lastAttemptAt = attemptedAt;
    saveDecisions(*defaults_, entries);
  });
}

// The request has to match as well: if r1 was followed by r2, a late failure of r1 finds nothing
// and leaves r2's mark alone. The time of the last attempt is kept.
void KivoApprovalDecisionStore::markStagedApprovalDecisionFailed(const support::Uuid& id,
                                                                 const support::Uuid& requestID,
                                                                 support::Date failedAt) {
  locked([&] {
    std::vector<KivoStagedApprovalDecision> entries = loadDecisions(*defaults_, failedAt);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const KivoStagedApprovalDecision& e) {
      return e.id == id && e.requestID == requestID;
    });
    if (entry == entries.end()) return;
    entry->requestID.reset();
    saveDecisions(*defaults_, entries);
  });
}

void KivoApprovalDecisionStore::acknowledgeStagedApprovalDecision(const support::Uuid& id,
                                                                  std::optional<support::Uuid> requestID) {
  locked([&] {
    // The caller passes no time, so the environment's clock decides what has expired.
    std::vector<KivoStagedApprovalDecision> entries = loadDecisions(*defaults_, environment_.clock->now());
    std::erase_if(entries, [&](const KivoStagedApprovalDecision& entry) {
      // Without a requestID the id alone is enough. With one, an entry that has a different
      // request, or none, stays.
      return entry.id == id && (!requestID || entry.requestID == requestID);
    });
    saveDecisions(*defaults_, entries);
  });
}

void KivoApprovalDecisionStore::stageInboxOpen() {
  // A flag, not a counter: staging twice before it is consumed still opens the inbox once.
  locked([&] { defaults_->set(stagedInboxOpenKey, DefaultsValue(true)); });
}

bool KivoApprovalDecisionStore::consumeStagedInboxOpen() {
  return locked([&] {
    const bool open = defaults_->boolean(stagedInboxOpenKey).value_or(false);
    // Reading and removing under the same locks means that one staged request is answered with
    // true only once.
    if (open) defaults_->remove(stagedInboxOpenKey);
    return open;
  });
}

}  // namespace kivo::transport
