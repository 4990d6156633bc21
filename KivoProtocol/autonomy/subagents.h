// The fixed team of subagents under the prime agent, as the host application tells its surfaces:
// the handoff note a run leaves behind, the six roles with the capability each needs and whether
// it may call tools, the model route assigned to a role, and each subagent's status card.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/receipts/model_selection.h"
#include "KivoProtocol/state/model_route_capability.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoAutonomyHandoffArtifact {
  std::string id;
  std::string title;
  std::string whatHappened;
  std::vector<std::string> observations;
  std::vector<std::string> actionsTaken;
  std::string outcome;
  std::string nextStep;
  support::Date createdAt;
  std::optional<std::string> jobId = std::nullopt;
  std::optional<std::string> taskId = std::nullopt;
  std::optional<std::string> replayRunID = std::nullopt;

  friend bool operator==(const KivoAutonomyHandoffArtifact& a, const KivoAutonomyHandoffArtifact& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyHandoffArtifact, (),
                      (id, title, whatHappened, observations, actionsTaken, outcome, nextStep, createdAt, jobId, taskId,
                       replayRunID))
SUPPORT_JSON_DECLARE(KivoAutonomyHandoffArtifact);

SUPPORT_JSON_STRING_ENUM(KivoAutonomySubagentRole,
                         (kivoPrime, "kivo_prime"),
                         (coderKivo, "coder_kivo"),
                         (researchKivo, "research_kivo"),
                         (schedulerKivo, "scheduler_kivo"),
                         (generalKivo, "general_kivo"),
                         (reviewerKivo, "reviewer_kivo"));

// The one capability a role needs from its model route: a fixed table (the coder reviews code).
constexpr KivoModelRouteCapability requiredCapability(KivoAutonomySubagentRole role) {
  switch (role) {
    case KivoAutonomySubagentRole::kivoPrime:
    case KivoAutonomySubagentRole::schedulerKivo: return KivoModelRouteCapability::planning;
    case KivoAutonomySubagentRole::coderKivo: return KivoModelRouteCapability::codeReview;
    case KivoAutonomySubagentRole::researchKivo: return KivoModelRouteCapability::verification;
    case KivoAutonomySubagentRole::generalKivo:
    case KivoAutonomySubagentRole::reviewerKivo: return KivoModelRouteCapability::chat;
  }
  return KivoModelRouteCapability::chat;
}

// Only the coder, research and scheduler roles may call tools.
constexpr bool permitsToolCalls(KivoAutonomySubagentRole role) {
  return role == KivoAutonomySubagentRole::coderKivo || role == KivoAutonomySubagentRole::researchKivo ||
         role == KivoAutonomySubagentRole::schedulerKivo;
}

// The model route assigned to one role; identified by the role, and the identity is not written.
struct KivoAutonomySubagentRoute {
  KivoAutonomySubagentRole role{};
  std::optional<KivoAutonomyModelSelection> route = std::nullopt;
  support::Date updatedAt;

  std::string_view id() const { return support::json::rawValue(role); }

  friend bool operator==(const KivoAutonomySubagentRoute& a, const KivoAutonomySubagentRoute& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomySubagentRoute, (), (role, route, updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomySubagentRoute);

struct KivoAutonomySubagentSummary {
  std::string id;
  KivoAutonomySubagentRole role{};
  std::string displayName;
  std::string boundary;
  std::string inputContract;
  std::string outputContract;
  std::optional<std::string> currentFocus = std::nullopt;
  bool isActive = false;
  std::optional<KivoAutonomyModelSelection> selectedModelRoute = std::nullopt;
  std::optional<KivoAutonomyModelSelection> lastAssignmentRoute = std::nullopt;
  std::optional<std::string> lastReport = std::nullopt;
  support::Date lastUpdatedAt;

  static constexpr std::string_view savedStatusLabel = "Saved status";
  static constexpr std::string_view runningLabel = "Running";
  static constexpr std::string_view standingByLabel = "Standing by";
  static constexpr std::string_view resultAvailableLabel = "Result available";

  // The last report without surrounding white space and line breaks; none when that leaves
  // nothing, or only the word "Idle" in any letter case.
  std::optional<std::string> retainedReport() const;
  // The card's short activity text; `isLive` tells whether it reflects the running host.
  std::string_view activityLabel(bool isLive) const;

  friend bool operator==(const KivoAutonomySubagentSummary& a, const KivoAutonomySubagentSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomySubagentSummary, (),
                      (id, role, displayName, boundary, inputContract, outputContract, currentFocus, isActive,
                       selectedModelRoute, lastAssignmentRoute, lastReport, lastUpdatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomySubagentSummary);

}  // namespace kivo
