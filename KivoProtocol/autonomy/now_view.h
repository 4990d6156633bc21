// The Now view: what the assistant is doing at this moment and what the user should do next,
// projected from the autonomy aggregate onto one small record that surfaces show and may store.
// The resolver is pure: it reads only the current task, job, run, pending approvals and
// workspace of the aggregate, no clock and no state, and never fails.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/autonomy/autonomy_state.h"
#include "KivoProtocol/receipts/replay_run_summary.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// The resolver never yields waitingForUser or failed; both stay valid values of the record.
SUPPORT_JSON_STRING_ENUM(KivoNowPosture,
                         (idle, "idle"),
                         (planning, "planning"),
                         (acting, "acting"),
                         (approval, "approval"),
                         (waitingForUser, "waiting_for_user"),
                         (blocked, "blocked"),
                         (recovering, "recovering"),
                         (verifying, "verifying"),
                         (handoffReady, "handoff_ready"),
                         (completed, "completed"),
                         (failed, "failed"));

SUPPORT_JSON_STRING_ENUM(KivoNowVerification,
                         (unknown, "unknown"),
                         (pending, "pending"),
                         (verified, "verified"),
                         (failed, "failed"),
                         (unavailable, "unavailable"));

// Plain keyed JSON: the four non-optional fields required, the rest absent when missing or null.
struct KivoNowSemanticProjection {
  bool isMeaningful = false;
  KivoNowPosture posture = KivoNowPosture::idle;
  std::optional<std::string> taskID = std::nullopt;
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> currentStepTitle = std::nullopt;
  std::optional<std::int64_t> currentStepIndex = std::nullopt;
  std::optional<std::int64_t> totalStepCount = std::nullopt;
  std::optional<std::string> detail = std::nullopt;
  std::int64_t approvalCount = 0;  // never negative when constructed; decoding keeps what it reads
  std::optional<std::string> workspaceID = std::nullopt;
  std::optional<std::string> workspaceLabel = std::nullopt;
  KivoNowVerification verification = KivoNowVerification::unknown;
  std::optional<std::string> receiptID = std::nullopt;
  std::optional<KivoAutonomySurface> originatingSurface = std::nullopt;
  std::optional<KivoAutonomySurface> executionSurface = std::nullopt;
  std::optional<std::string> nextAction = std::nullopt;
  std::optional<support::Date> updatedAt = std::nullopt;

  // The empty projection: nothing to show.
  KivoNowSemanticProjection() = default;
  // Every field in declaration order, stored unchanged except a negative `approvalCount`, which
  // becomes 0.
  KivoNowSemanticProjection(bool isMeaningful, KivoNowPosture posture, std::optional<std::string> taskID,
                            std::optional<std::string> title, std::optional<std::string> currentStepTitle,
                            std::optional<std::int64_t> currentStepIndex, std::optional<std::int64_t> totalStepCount,
                            std::optional<std::string> detail, std::int64_t approvalCount,
                            std::optional<std::string> workspaceID, std::optional<std::string> workspaceLabel,
                            KivoNowVerification verification, std::optional<std::string> receiptID,
                            std::optional<KivoAutonomySurface> originatingSurface,
                            std::optional<KivoAutonomySurface> executionSurface, std::optional<std::string> nextAction,
                            std::optional<support::Date> updatedAt);

  friend bool operator==(const KivoNowSemanticProjection& a, const KivoNowSemanticProjection& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoNowSemanticProjection, (),
                      (isMeaningful, posture, taskID, title, currentStepTitle, currentStepIndex, totalStepCount, detail,
                       approvalCount, workspaceID, workspaceLabel, verification, receiptID, originatingSurface,
                       executionSurface, nextAction, updatedAt))
SUPPORT_JSON_DECLARE(KivoNowSemanticProjection);

struct KivoNowSemanticResolver {
  KivoNowSemanticResolver() = delete;

  // Projects `state` onto the Now view. `externalApprovalCount` counts approvals waiting that the
  // aggregate does not list (a negative count counts as none; the sum saturates at the largest
  // 64-bit count); `activeReplayOverride`, when given, stands in for the aggregate's active run
  // in every use. The stages decide in order: pending approvals, the task's status, the run's
  // status, the job's status; when none decides, the empty projection.
  static KivoNowSemanticProjection resolve(const KivoAutonomyState& state, std::int64_t externalApprovalCount,
                                           const std::optional<KivoReplayRunSummary>& activeReplayOverride);
};

}  // namespace kivo
