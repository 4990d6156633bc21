// The recovery evaluator: after a restart it decides, one checkpoint at a time,
// whether a step's result may be reused, must be re-verified or reconciled,
// keeps waiting for approval, is stale or is blocked. Pure; never throws.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/execution_checkpoint.h"
#include "KivoProtocol/contracts/execution_checkpoint_state.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

// The caller's current facts about a step. No JSON form.
struct KivoExecutionRecoveryContext {
  std::optional<std::string> inputHash;
  std::optional<std::string> actionRevisionHash;
  std::optional<std::string> contractHash;
  std::optional<std::string> environmentHash;
  std::int64_t currentGeneration = 0;
  bool approvalValid = false;
  std::optional<std::string> approvalID;
  std::optional<std::string> approvalScopeHash;
  std::optional<std::string> approvalActionRevisionHash;
  std::optional<std::string> currentTime;  // preferred for expiry checks
  std::optional<std::string> now;          // used when currentTime is absent

  // Throws invalidField naming the first field that fails.
  void validate() const;
  bool operator==(const KivoExecutionRecoveryContext&) const = default;
};

enum class KivoExecutionRecoveryDecision {
  reuse,
  reverify,
  reconcile,
  blocked,
  pendingApproval,
  rejectStaleGeneration,
};

constexpr auto jsonEnumValues(KivoExecutionRecoveryDecision) {
  using D = KivoExecutionRecoveryDecision;
  return support::json::enumTable<D>("KivoExecutionRecoveryDecision",
                                     {{D::reuse, "reuse"},
                                      {D::reverify, "reverify"},
                                      {D::reconcile, "reconcile"},
                                      {D::blocked, "blocked"},
                                      {D::pendingApproval, "pending_approval"},
                                      {D::rejectStaleGeneration, "reject_stale_generation"}});
}

// Plain keyed JSON: all three keys required, unknown keys ignored.
struct KivoExecutionRecoveryEvaluation {
  KivoExecutionRecoveryDecision decision = KivoExecutionRecoveryDecision::blocked;
  KivoExecutionCheckpointState resultingState = KivoExecutionCheckpointState::blocked;
  std::string reason;

  bool operator==(const KivoExecutionRecoveryEvaluation&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionRecoveryEvaluation, (), (decision, resultingState, reason))
SUPPORT_JSON_DECLARE(KivoExecutionRecoveryEvaluation);

struct KivoExecutionCheckpointEvaluator {
  KivoExecutionCheckpointEvaluator() = delete;

  // The first rule that applies decides; an invalid checkpoint or context is
  // blocked rather than reported.
  static KivoExecutionRecoveryEvaluation evaluate(const KivoExecutionCheckpoint& checkpoint,
                                                  const KivoExecutionRecoveryContext& context);
};

}  // namespace kivo
