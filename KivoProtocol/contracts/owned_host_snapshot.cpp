/*
 * Decides whether a decoded host snapshot may be believed and whether a reader should keep it.
 * Each row is checked by its own rules through `jsonValidate` or its own `validate()`, while
 * `KivoOwnedHostSnapshot::validate` covers the owner, the host and what must agree across rows and
 * totals. The predicates in the unnamed namespace only answer true or false; the public functions
 * turn a false into a named error. `isCurrent` is a separate question of age and order, and it
 * does not repeat those checks.
 */
#include "KivoProtocol/contracts/owned_host_snapshot.h"

#include <algorithm>
#include <set>

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "KivoProtocol/contracts/strict_contract_fields.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"
#include "Support/text/encoding_length.h"

namespace kivo {

namespace {

using Error = KivoExecutionCheckpointValidationError;
using Limits = KivoOwnedHostLimits;

// Zero passes and negatives fail. The upper bound is 2^53 - 1, so a peer that holds JSON numbers
// as doubles still reads the value exactly.
bool inSafeRange(std::int64_t value) noexcept { return value >= 0 && value <= Limits::maxSafeInteger; }

bool withinUTF16Limit(std::string_view text) { return support::text::utf16Length(text) <= Limits::textLimit; }

// An absent text fails, but an empty one passes.
bool isBoundedText(const std::optional<std::string>& text) { return text && withinUTF16Limit(*text); }

bool isReadableTimestamp(std::string_view text) { return parseInternetDateTime(text).has_value(); }

bool taskRowHolds(const KivoOwnedHostTaskRow& row) {
  const KivoAutonomyTaskSummary& task = row.task;
  if (!matchesPlacementIdentifierPattern(row.operationID) || !matchesPlacementIdentifierPattern(row.taskID)) {
    return false;
  }
  if (task.id != row.taskID || task.sourceSurface != KivoAutonomySurface::cli || !task.contextSnapshot.empty()) {
    return false;
  }
  // The size is tested before `front()`, which is undefined on an empty vector. An empty list
  // passes, and so does one holding just `cli`.
  if (task.resumableFromSurfaces.size() > 1 ||
      (task.resumableFromSurfaces.size() == 1 && task.resumableFromSurfaces.front() != KivoAutonomySurface::cli)) {
    return false;
  }
  if (!withinUTF16Limit(task.title)) return false;
  for (const auto* text :
       {&task.workflowLabel, &task.summary, &task.continuationSummary, &task.proofSummary, &task.handoffHint}) {
    if (!isBoundedText(*text)) return false;
  }
  // The phase picks one of two shapes. An admitted phase such as `running` needs an admission
  // revision and a replay run equal to the operation ID. A waiting phase must have neither, must
  // still be at attempt 0 and must carry the mapped status: `denied` with status `blocked` passes,
  // `denied` with `ready` fails.
  const std::optional<KivoAutonomyTaskStatus> waitingStatus = requiredTaskStatus(row.phase);
  if (!waitingStatus) {
    if (!task.replayRunID || *task.replayRunID != row.operationID || !row.admissionRevision) return false;
  } else if (task.replayRunID || row.admissionRevision || row.attempt != 0 || task.status != *waitingStatus) {
    return false;
  }
  // Phase and status must agree in both directions, so a `failed` phase with a `completed` status
  // is refused just like the reverse.
  const bool completed = row.phase == KivoOwnedHostTaskPhase::completed;
  if (completed != (task.status == KivoAutonomyTaskStatus::completed)) return false;
  if (completed && task.verificationState != KivoAutonomyVerificationState::success) return false;
  if (!support::hex::isLowercaseSHA256Hex(row.environmentSHA256)) return false;
  if (!inSafeRange(row.ownerGeneration) || !inSafeRange(row.attempt)) return false;
  return !row.admissionRevision || inSafeRange(*row.admissionRevision);
}

bool receiptRowHolds(const KivoOwnedHostReceiptRow& row) {
  const KivoReplayRunSummary& summary = row.summary;
  if (!matchesPlacementIdentifierPattern(row.operationID) || !matchesPlacementIdentifierPattern(row.taskID)) {
    return false;
  }
  if (summary.id != row.operationID || summary.taskID != row.taskID) return false;
  if (summary.authorityState != KivoReplayAuthorityState::authoritative) return false;
  // An absent verification status also compares unequal to `passed`, so a success without one
  // fails here. Other run statuses may carry any verification status, provided one is present.
  if (summary.status == KivoReplayRunStatus::success &&
      summary.verificationStatus != KivoReplayVerificationStatus::passed) {
    return false;
  }
  if (summary.mode != KivoReplayRunMode::cli || summary.runtime != Limits::receiptRuntime ||
      summary.routeCapability != Limits::receiptRouteCapability) {
    return false;
  }
  if (!summary.changedFiles.empty() || !summary.commands.empty() || !inSafeRange(summary.warningCount)) {
    return false;
  }
  if (!summary.verificationStatus || !summary.verificationStrength) return false;
  return withinUTF16Limit(summary.title) && isBoundedText(summary.verificationNotes) &&
         isBoundedText(summary.nextSuggestedAction);
}

// The set holds views, not copies, so `key` must return a view into the row itself. A key that
// built a temporary string would leave dangling views in `seen`.
template <class Row, class Key>
bool keysDiffer(const std::vector<Row>& rows, Key key) {
  std::set<std::string_view> seen;
  for (const Row& row : rows) {
    if (!seen.insert(key(row)).second) return false;
  }
  return true;
}

bool snapshotHolds(const KivoOwnedHostSnapshot& s) {
  if (s.contractID != Limits::contractID || s.schemaVersion != Limits::schemaVersion ||
      s.authority != Limits::authority || !s.readOnly) {
    return false;
  }
  if (s.revision < 1 || s.revision > Limits::maxSafeInteger) return false;
  if (s.owner.hostID != s.host.hostID || s.owner.processInstanceID != s.host.processInstanceID) return false;
  if (!matchesPlacementIdentifierPattern(s.workspaceID) || !isReadableTimestamp(s.generatedAt)) return false;
  if (s.totalTaskCount < 0 || s.totalTaskCount > Limits::maxTotalTaskCount) return false;
  if (s.totalReceiptCount < 0 || s.totalReceiptCount > Limits::maxTotalReceiptCount) return false;
  if (s.tasks.size() > Limits::maxTaskRows || s.receipts.size() > Limits::maxReceiptRows) return false;
  // The counts are at most 732 and 200 here, so the row counts compare without overflow.
  const auto taskRows = static_cast<std::int64_t>(s.tasks.size());
  const auto receiptRows = static_cast<std::int64_t>(s.receipts.size());
  if (s.totalReceiptCount < receiptRows || s.totalTaskCount < taskRows) return false;
  if (s.pendingApprovals.size() > Limits::maxPendingApprovals) return false;
  // Receipts are keyed by operation, not by task, so one task may have several receipts in the
  // window.
  if (!keysDiffer(s.tasks, [](const KivoOwnedHostTaskRow& r) -> std::string_view { return r.taskID; }) ||
      !keysDiffer(s.receipts, [](const KivoOwnedHostReceiptRow& r) -> std::string_view { return r.operationID; }) ||
      !keysDiffer(s.pendingApprovals,
                  [](const KivoOwnedHostApprovalRow& r) -> std::string_view { return r.approvalID; })) {
    return false;
  }
  // The flag must match the counts exactly: 12 task rows of 40 require true, while 12 of 12 with 3
  // receipts of 3 require false. One shortened list is enough to require true.
  if (s.hasMore != (taskRows < s.totalTaskCount || receiptRows < s.totalReceiptCount)) return false;
  // An approval may stem from an earlier generation of the same host, but not from a later one. An
  // empty list passes.
  return std::all_of(s.pendingApprovals.begin(), s.pendingApprovals.end(), [&](const KivoOwnedHostApprovalRow& a) {
    return a.owner.hostID == s.owner.hostID && a.owner.generation <= s.owner.generation;
  });
}

// Kept apart from `snapshotHolds` so that a misplaced row gets its own error name.
bool tasksInScope(const KivoOwnedHostSnapshot& s) {
  return std::all_of(s.tasks.begin(), s.tasks.end(), [&](const KivoOwnedHostTaskRow& row) {
    return row.source.ownerHostID == s.owner.hostID && row.source.workspaceID == s.workspaceID &&
           row.ownerGeneration <= s.owner.generation;
  });
}

}  // namespace

// A phase that reaches `default` is treated as admitted by `taskRowHolds`, so a new waiting phase
// needs its own case here.
std::optional<KivoAutonomyTaskStatus> requiredTaskStatus(KivoOwnedHostTaskPhase phase) noexcept {
  switch (phase) {
    case KivoOwnedHostTaskPhase::awaitingApproval: return KivoAutonomyTaskStatus::awaitingApproval;
    case KivoOwnedHostTaskPhase::ready: return KivoAutonomyTaskStatus::ready;
    case KivoOwnedHostTaskPhase::denied:
    case KivoOwnedHostTaskPhase::expired: return KivoAutonomyTaskStatus::blocked;
    default: return std::nullopt;
  }
}

void jsonValidate(const KivoOwnedHostTaskRow& row) {
  if (!taskRowHolds(row)) throw Error::invalidField("ownedHostTask");
}

void jsonValidate(const KivoOwnedHostReceiptRow& row) {
  if (!receiptRowHolds(row)) throw Error::invalidField("ownedHostReceipt");
}

void KivoOwnedHostApprovalRow::validate() const {
  // `nextAction` is measured in UTF-8 bytes, unlike the task and receipt texts, which count UTF-16
  // units: 601 two-byte letters are 1,202 bytes and fail here. The default review version of 0
  // also fails.
  const bool holds = matchesPlacementIdentifierPattern(approvalID) && matchesPlacementIdentifierPattern(operationID) &&
                     matchesPlacementIdentifierPattern(taskID) && (reviewVersion == 1 || reviewVersion == 2) &&
                     support::hex::isLowercaseSHA256Hex(reviewSHA256) && !actionable &&
                     isReadableTimestamp(expectedUpdatedAt) &&
                     support::text::utf8Length(nextAction) <= Limits::textLimit;
  if (!holds) throw Error::invalidField("ownedHostApproval");
}

void KivoOwnedHostSnapshot::validate() const {
  owner.validate();
  host.validate();
  if (!snapshotHolds(*this)) throw Error::invalidField("ownedHostSnapshot");
  if (!tasksInScope(*this)) throw Error::invalidField("ownedHostTaskScope");
}

std::optional<std::int64_t> KivoOwnedHostSnapshot::negotiate(const std::vector<std::int64_t>& peerVersions) {
  // The order of the peer's list does not matter: {3, 1} gives 1, and an empty list gives nothing.
  if (std::find(peerVersions.begin(), peerVersions.end(), Limits::schemaVersion) != peerVersions.end()) {
    return Limits::schemaVersion;
  }
  return std::nullopt;
}

bool KivoOwnedHostSnapshot::isCurrent(std::string_view expectedHostID, support::Date now,
                                      const KivoOwnedHostSnapshot* previous) const noexcept {
  if (owner.hostID != expectedHostID) return false;
  const std::optional<support::Date> generated = parseInternetDateTime(generatedAt);
  if (!generated) return false;
  // Positive when the snapshot lies in the past. An age of 45 or of -5 is still kept, 46 or -6 is
  // not.
  const double age = now.timeIntervalSince(*generated);
  // Written as the window itself, so an age that compares with nothing (NaN) is outside it.
  if (!(age >= -Limits::maxAheadSeconds && age <= Limits::maxAgeSeconds)) return false;
  if (previous == nullptr) return true;
  if (previous->owner.hostID != owner.hostID) return false;
  // A higher generation wins whatever its revision: generation 4 at revision 1 replaces generation
  // 3 at revision 90.
  if (owner.generation != previous->owner.generation) return owner.generation > previous->owner.generation;
  // Within one generation, revisions are compared only if they come from the same process.
  if (owner.processInstanceID != previous->owner.processInstanceID) return false;
  // Strictly greater, so receiving the kept snapshot again returns false.
  return revision > previous->revision;
}

SUPPORT_JSON_DEFINE(KivoOwnedHostTaskRow);
SUPPORT_JSON_DEFINE(KivoOwnedHostReceiptRow);
KIVO_STRICT_PLACEMENT_CODEC(KivoOwnedHostApprovalRow);
KIVO_STRICT_PLACEMENT_CODEC(KivoOwnedHostSnapshot);

}  // namespace kivo
