// The whole picture of one computer-use run, as the autonomy aggregate carries it to companions:
// phase, mission, plan and current step, recent steps, observations, pending approvals, receipts,
// route, approval mode, permission texts and failures. Plain keyed JSON as the other operator
// records; any one bad nested record fails the session. A session is written whole or not at all:
// a value JSON cannot carry (a non-finite number, a text that is not UTF-8) fails its encoding
// before any of it reaches the output.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/operator/operator_observation.h"
#include "KivoProtocol/operator/operator_plan.h"
#include "KivoProtocol/operator/operator_receipt.h"
#include "KivoProtocol/operator/operator_target.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

// One failure the operator met.
struct KivoOperatorFailure {
  std::string id;
  std::string kind;     // as the producer words it
  std::string summary;  // what went wrong, for the user
  std::optional<std::string> recoverySuggestion = std::nullopt;
  support::Date occurredAt;

  friend bool operator==(const KivoOperatorFailure&, const KivoOperatorFailure&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorFailure, (), (id, kind, summary, recoverySuggestion, occurredAt))
SUPPORT_JSON_DECLARE(KivoOperatorFailure);

// Nothing relates the parts: the current step need not be in the plan, a pending approval may be
// decided, lists may repeat an `id`, and no list is bounded here.
struct KivoOperatorSession {
  std::string id;
  KivoOperatorSessionState state = KivoOperatorSessionState::idle;
  KivoOperatorMission mission;
  std::optional<KivoOperatorPlan> plan = std::nullopt;
  std::optional<KivoOperatorStep> currentStep = std::nullopt;
  std::vector<KivoOperatorStep> recentSteps;
  std::vector<KivoOperatorObservation> observations;
  std::vector<KivoOperatorApproval> pendingApprovals;
  std::vector<KivoOperatorReceipt> receipts;
  std::optional<KivoOperatorRoute> route = std::nullopt;
  std::optional<KivoOperatorApprovalPolicy> approvalMode = std::nullopt;
  KivoOperatorPermissionState permissionState;
  std::vector<KivoOperatorFailure> failures;
  support::Date updatedAt;

  friend bool operator==(const KivoOperatorSession&, const KivoOperatorSession&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorSession, (),
                      (id, state, mission, plan, currentStep, recentSteps, observations, pendingApprovals, receipts,
                       route, approvalMode, permissionState, failures, updatedAt))
SUPPORT_JSON_DECLARE(KivoOperatorSession);

}  // namespace kivo
