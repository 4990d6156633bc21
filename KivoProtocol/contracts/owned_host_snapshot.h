// The read-only snapshot an owned host reports: which process owns execution there and in which
// generation, the host itself, a window of its recent tasks, its latest work receipts and its
// pending approvals. Decoding is strict and runs every check, so a decoded snapshot has passed
// `validate()`; `isCurrent` then tells a reader whether to keep it.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/autonomy/task_summary.h"
#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/contracts/strict_contract.h"
#include "KivoProtocol/receipts/replay_run_summary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

// Admitted phases carry a replay run and an admission revision; waiting phases (awaiting_approval,
// ready, denied, expired) carry neither and pin the task status.
SUPPORT_JSON_STRING_ENUM(KivoOwnedHostTaskPhase,
                         (queued, "queued"),
                         (running, "running"),
                         (verifying, "verifying"),
                         (completed, "completed"),
                         (failed, "failed"),
                         (cancelled, "cancelled"),
                         (awaitingApproval, "awaiting_approval"),
                         (ready, "ready"),
                         (denied, "denied"),
                         (expired, "expired"),
                         (cancelRequested, "cancel_requested"),
                         (needsReconciliation, "needs_reconciliation"));

// The task status a waiting phase requires; nothing for an admitted phase.
std::optional<KivoAutonomyTaskStatus> requiredTaskStatus(KivoOwnedHostTaskPhase phase) noexcept;

struct KivoOwnedHostLimits {
  KivoOwnedHostLimits() = delete;

  static constexpr std::string_view contractID = "korvane.execution.host.snapshot";
  static constexpr std::int64_t schemaVersion = 1;
  static constexpr std::string_view authority = "resource_host";
  static constexpr std::int64_t maxTotalTaskCount = 732;
  static constexpr std::int64_t maxTotalReceiptCount = 200;
  static constexpr std::size_t maxTaskRows = 12;
  static constexpr std::size_t maxReceiptRows = 12;
  static constexpr std::size_t maxPendingApprovals = 32;
  static constexpr std::int64_t maxSafeInteger = 9'007'199'254'740'991;  // also the largest revision
  static constexpr std::size_t textLimit = 1200;
  static constexpr std::string_view receiptRuntime = "owned_host";
  static constexpr std::string_view receiptRouteCapability = "headless_tasks";
  static constexpr double maxAgeSeconds = 45;
  static constexpr double maxAheadSeconds = 5;
};

// The keys an owned host may send inside a task row's "task" and a receipt row's "summary"; every
// other field of those summaries stays absent in a snapshot.
inline constexpr std::string_view kOwnedHostTaskKeys[] = {"id",
                                                          "title",
                                                          "sourceSurface",
                                                          "status",
                                                          "verificationState",
                                                          "approvalState",
                                                          "workflowLabel",
                                                          "summary",
                                                          "continuationSummary",
                                                          "proofSummary",
                                                          "replayRunID",
                                                          "contextSnapshot",
                                                          "resumableFromSurfaces",
                                                          "handoffHint",
                                                          "createdAt",
                                                          "updatedAt"};
inline constexpr std::string_view kOwnedHostSummaryKeys[] = {"id",
                                                             "title",
                                                             "mode",
                                                             "status",
                                                             "authorityState",
                                                             "taskID",
                                                             "runtime",
                                                             "routeCapability",
                                                             "startedAt",
                                                             "finishedAt",
                                                             "verificationStatus",
                                                             "verificationStrength",
                                                             "verificationNotes",
                                                             "nextSuggestedAction",
                                                             "warningCount",
                                                             "changedFiles",
                                                             "commands"};
inline constexpr support::json::AllowedKeys kOwnedHostTaskRowNested[] = {{"task", kOwnedHostTaskKeys}};
inline constexpr support::json::AllowedKeys kOwnedHostReceiptRowNested[] = {{"summary", kOwnedHostSummaryKeys}};

// One task of the host's window. Decoding refuses unknown keys, also inside "task" (which may
// hold only the 16 keys an owned host sends), then checks the row: any failure of those checks is
// invalidField("ownedHostTask").
struct KivoOwnedHostTaskRow {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules(kOwnedHostTaskRowNested);

  std::string operationID;
  std::string taskID;
  KivoOwnedHostTaskPhase phase = KivoOwnedHostTaskPhase::queued;
  std::optional<std::int64_t> admissionRevision = std::nullopt;  // JSON null reads as absent
  std::int64_t ownerGeneration = 0;
  std::int64_t attempt = 0;
  KivoWorkspaceResource source;
  std::string environmentSHA256;
  KivoAutonomyTaskSummary task;

  friend bool operator==(const KivoOwnedHostTaskRow&, const KivoOwnedHostTaskRow&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOwnedHostTaskRow, (),
                      (operationID, taskID, phase, admissionRevision, ownerGeneration, attempt, source,
                       environmentSHA256, task))
SUPPORT_JSON_DECLARE(KivoOwnedHostTaskRow);

// One work receipt. "summary" may hold only 17 run-summary keys; the row's checks fail with
// invalidField("ownedHostReceipt").
struct KivoOwnedHostReceiptRow {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules(kOwnedHostReceiptRowNested);

  std::string operationID;
  std::string taskID;
  KivoReplayRunSummary summary;

  friend bool operator==(const KivoOwnedHostReceiptRow&, const KivoOwnedHostReceiptRow&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOwnedHostReceiptRow, (), (operationID, taskID, summary))
SUPPORT_JSON_DECLARE(KivoOwnedHostReceiptRow);

// One approval still pending on the host, never actionable from here; its checks fail with
// invalidField("ownedHostApproval").
struct KivoOwnedHostApprovalRow {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules();

  std::string approvalID;
  std::string operationID;
  std::string taskID;
  std::int64_t reviewVersion = 0;
  std::string reviewSHA256;
  std::string expectedUpdatedAt;
  KivoExecutionOwner owner;
  bool actionable = false;
  std::string nextAction;  // at most 1,200 UTF-8 bytes

  void validate() const;
  friend bool operator==(const KivoOwnedHostApprovalRow&, const KivoOwnedHostApprovalRow&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOwnedHostApprovalRow, (),
                      (approvalID, operationID, taskID, reviewVersion, reviewSHA256, expectedUpdatedAt, owner,
                       actionable, nextAction))
SUPPORT_JSON_DECLARE(KivoOwnedHostApprovalRow);

// Every key is required and no other key is accepted. Errors are KivoExecutionCheckpointValidationError
// (thrown as they are, not wrapped in a decoding error) or the codec's own decoding errors.
struct KivoOwnedHostSnapshot {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules();

  std::string contractID;
  std::int64_t schemaVersion = 0;
  std::string authority;
  bool readOnly = false;
  KivoExecutionOwner owner;
  KivoExecutionHost host;
  std::int64_t revision = 0;
  std::string generatedAt;  // an internet date-time, kept as sent
  std::string workspaceID;
  std::int64_t totalTaskCount = 0;
  std::int64_t totalReceiptCount = 0;
  bool hasMore = false;
  std::vector<KivoOwnedHostTaskRow> tasks;
  std::vector<KivoOwnedHostReceiptRow> receipts;
  std::vector<KivoOwnedHostApprovalRow> pendingApprovals;

  // The owner's and host's own checks, then the snapshot's; the first failure throws.
  // Rows outside the owner, workspace or generation: invalidField("ownedHostTaskScope"); any other
  // snapshot rule: invalidField("ownedHostSnapshot").
  void validate() const;

  // 1 when the peer speaks version 1, otherwise nothing.
  static std::optional<std::int64_t> negotiate(const std::vector<std::int64_t>& peerVersions);

  // Whether a reader that pinned `expectedHostID` keeps this snapshot at `now`, after `previous`
  // (the snapshot it kept last, or none): same host, generated at most 45 s before and at most
  // 5 s after `now` (a time that cannot be compared, NaN say, is not current), and newer than
  // `previous` by owner generation, then, within one owner process, by revision. Never throws.
  bool isCurrent(std::string_view expectedHostID, support::Date now,
                 const KivoOwnedHostSnapshot* previous = nullptr) const noexcept;

  friend bool operator==(const KivoOwnedHostSnapshot&, const KivoOwnedHostSnapshot&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOwnedHostSnapshot, (),
                      (contractID, schemaVersion, authority, readOnly, owner, host, revision, generatedAt, workspaceID,
                       totalTaskCount, totalReceiptCount, hasMore, tasks, receipts, pendingApprovals))
SUPPORT_JSON_DECLARE(KivoOwnedHostSnapshot);

}  // namespace kivo
