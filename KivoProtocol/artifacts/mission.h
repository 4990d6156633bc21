// A mission: one goal the assistant pursues for its user over several steps, with its workspace,
// agent route, approvals, changes, verification, artifacts and receipts. Plain keyed JSON: every
// non-optional key required (lists too, even when empty), optionals missing or null are absent,
// unknown keys ignored, nothing clamped on reading. Texts compare byte for byte.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

// The quoted text is what JSON carries, and it can differ from the C++ name: `waitingApproval` is
// written as "waiting_approval", and the C++ spelling is refused on reading. Changing a quoted
// text makes existing JSON unreadable.
SUPPORT_JSON_STRING_ENUM(KivoMissionStatus, (draft, "draft"), (planning, "planning"),
                         (waitingApproval, "waiting_approval"), (running, "running"), (verifying, "verifying"),
                         (blocked, "blocked"), (failed, "failed"), (completed, "completed"),
                         (cancelled, "cancelled"));

// The JSON text of `codexSDK` is "codex_sdk", all lower case.
SUPPORT_JSON_STRING_ENUM(KivoMissionAgentRoute, (local, "local"), (codexBridge, "codex_bridge"),
                         (codexSDK, "codex_sdk"), (opencode, "opencode"), (cloudProvider, "cloud_provider"),
                         (manual, "manual"));

// Stored independently of the mission's path fields; a default mission has `none` and no paths.
SUPPORT_JSON_STRING_ENUM(KivoMissionWorkspaceMode, (none, "none"), (attached, "attached"), (repo, "repo"),
                         (worktree, "worktree"));

// Shares the texts "running", "failed" and "blocked" with the mission status but is a separate
// type, so a mission can be running while its verification is blocked.
SUPPORT_JSON_STRING_ENUM(KivoMissionVerificationState, (notRun, "not_run"), (planned, "planned"),
                         (running, "running"), (passed, "passed"), (failed, "failed"), (partial, "partial"),
                         (blocked, "blocked"));

// Only `path` may be missing. Any other missing key refuses the whole mission, with the position
// in the error path, such as `receipts[0].status`.
struct KivoMissionReceiptSummary {
  std::string id{};
  std::string title{};
  std::string status{};  // the producer's wording
  std::optional<std::string> path{};
  support::Date updatedAt{};

  // The mission's own defaulted comparison needs this one to compare its receipts.
  friend bool operator==(const KivoMissionReceiptSummary&, const KivoMissionReceiptSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMissionReceiptSummary, (), (id, title, status, path, updatedAt))
SUPPORT_JSON_DECLARE(KivoMissionReceiptSummary);

struct KivoMissionArtifactSummary {
  std::string id{};
  std::string title{};
  std::string kind{};            // the producer's wording
  std::string privacyPosture{};  // the producer's wording
  support::Date updatedAt{};

  friend bool operator==(const KivoMissionArtifactSummary&, const KivoMissionArtifactSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMissionArtifactSummary, (), (id, title, kind, privacyPosture, updatedAt))
SUPPORT_JSON_DECLARE(KivoMissionArtifactSummary);

// Not optional in a mission, so a mission without changes still carries one, with zeros and empty
// texts.
struct KivoMissionDiffSummary {
  std::int64_t changedFileCount = 0;
  std::int64_t stagedFileCount = 0;
  std::int64_t unstagedFileCount = 0;
  std::int64_t insertions = 0;
  std::int64_t deletions = 0;
  std::string headline{};
  std::string risk{};

  // Declaring the other constructor removes the implicit default one, which
  // `KivoMission::diffSummary` needs for its initial value.
  KivoMissionDiffSummary() = default;
  // Stores each negative count as 0; decoding and assignment keep what they are given.
  KivoMissionDiffSummary(std::int64_t changedFileCount, std::int64_t stagedFileCount, std::int64_t unstagedFileCount,
                         std::int64_t insertions, std::int64_t deletions, std::string headline, std::string risk);

  friend bool operator==(const KivoMissionDiffSummary&, const KivoMissionDiffSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMissionDiffSummary, (),
                      (changedFileCount, stagedFileCount, unstagedFileCount, insertions, deletions, headline, risk))
SUPPORT_JSON_DECLARE(KivoMissionDiffSummary);

// Built field by field (designated initializers); every value is stored as given.
struct KivoMission {
  // Designated initializers must follow the order of declaration, so moving a field can break code
  // that builds a mission. Adding a constructor would rule out that form altogether.
  std::string id{};
  std::string title{};
  std::string goal{};
  KivoMissionStatus status = KivoMissionStatus::draft;
  std::optional<std::string> workspacePath{};
  std::optional<std::string> repoName{};
  std::optional<std::string> branch{};
  std::optional<std::string> worktreePath{};
  KivoMissionWorkspaceMode workspaceMode = KivoMissionWorkspaceMode::none;
  KivoMissionAgentRoute agentRoute = KivoMissionAgentRoute::local;
  std::optional<std::string> selectedRole{};
  // Plain text rather than optional: with no plan it is written as an empty string, and the key
  // must be there on reading.
  std::string currentPlanSummary{};
  std::optional<std::string> currentTaskID{};
  std::optional<std::string> currentJobID{};
  // With nothing pending this is written as `[]`; a missing key or null is refused.
  std::vector<std::string> pendingApprovalIDs{};
  std::optional<std::string> sourceInboxID{};
  std::optional<std::string> sourceWatcherID{};
  KivoMissionDiffSummary diffSummary{};
  KivoMissionVerificationState verificationState = KivoMissionVerificationState::notRun;
  std::string verificationSummary{};
  std::vector<KivoMissionArtifactSummary> artifacts{};
  std::vector<KivoMissionReceiptSummary> receipts{};
  support::Date createdAt{};
  support::Date updatedAt{};
  std::string lastMeaningfulEvent{};
  // The one optional that is not text. Null or a missing key means none, but an unknown surface
  // name is an error.
  std::optional<KivoAutonomySurface> externalProposalSource{};

  // Lists compare element by element, so the same approvals in another order make two missions
  // unequal.
  friend bool operator==(const KivoMission&, const KivoMission&) = default;
};
// A new field must be added to this list by hand to be visible through Boost.Describe, while the
// defaulted comparison picks it up by itself.
BOOST_DESCRIBE_STRUCT(KivoMission, (),
                      (id, title, goal, status, workspacePath, repoName, branch, worktreePath, workspaceMode,
                       agentRoute, selectedRole, currentPlanSummary, currentTaskID, currentJobID, pendingApprovalIDs,
                       sourceInboxID, sourceWatcherID, diffSummary, verificationState, verificationSummary, artifacts,
                       receipts, createdAt, updatedAt, lastMeaningfulEvent, externalProposalSource))
SUPPORT_JSON_DECLARE(KivoMission);

}  // namespace kivo
