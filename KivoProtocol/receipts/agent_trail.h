// The planning trail an autonomous task leaves behind: its plan and needed capabilities, the
// estimated complexity and risk, the model routes frozen for it, the steps it ran, how its
// verification ended, and the postures it ran under. Plain keyed JSON: every list is required
// (an empty one written as []), nothing is defaulted, texts compare under canonical equivalence.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/model_selection.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoAutonomyExecutionStepSummary {
  std::string stepID;
  std::string title;
  std::string detail;
  std::string status;  // free text
  std::int64_t attemptCount = 0;

  const std::string& id() const { return stepID; }

  friend bool operator==(const KivoAutonomyExecutionStepSummary& a, const KivoAutonomyExecutionStepSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyExecutionStepSummary, (), (stepID, title, detail, status, attemptCount))
SUPPORT_JSON_DECLARE(KivoAutonomyExecutionStepSummary);

struct KivoAutonomyVerificationSummary {
  bool success = false;
  std::vector<std::string> issues;
  bool retryRecommended = false;
  std::string summary;

  friend bool operator==(const KivoAutonomyVerificationSummary& a, const KivoAutonomyVerificationSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyVerificationSummary, (), (success, issues, retryRecommended, summary))
SUPPORT_JSON_DECLARE(KivoAutonomyVerificationSummary);

struct KivoAutonomyAgentTrail {
  std::vector<std::string> plan;  // the plan's steps in order
  std::vector<std::string> requiredCapabilities;
  KivoAutonomyComplexityLevel estimatedComplexity = KivoAutonomyComplexityLevel::simple;
  KivoAutonomyRiskLevel riskLevel = KivoAutonomyRiskLevel::low;
  std::vector<KivoAutonomyModelSelection> frozenModels;
  std::vector<KivoAutonomyExecutionStepSummary> executionSteps;
  std::optional<KivoAutonomyVerificationSummary> verification = std::nullopt;
  std::optional<std::string> routePosture = std::nullopt;
  std::optional<std::string> privacyPosture = std::nullopt;
  std::optional<std::string> costTier = std::nullopt;
  std::vector<std::string> providerPriority;  // most preferred first
  std::optional<std::string> escalationPolicy = std::nullopt;
  std::optional<support::Date> frozenAt = std::nullopt;  // when the model routes were frozen

  friend bool operator==(const KivoAutonomyAgentTrail& a, const KivoAutonomyAgentTrail& b);
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyAgentTrail, (),
                      (plan, requiredCapabilities, estimatedComplexity, riskLevel, frozenModels, executionSteps,
                       verification, routePosture, privacyPosture, costTier, providerPriority, escalationPolicy,
                       frozenAt))
SUPPORT_JSON_DECLARE(KivoAutonomyAgentTrail);

}  // namespace kivo
