// The evidence of what the operator did and over which model route: one probe of a route, the
// tested state of a route with its probes, and the receipt of one operator run. Plain keyed JSON
// as the other operator records; integers are 64-bit signed and may be negative; required lists
// must be present ([] when empty). Nothing checks that counts agree with what is listed.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/operator/operator_observation.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

// One probe of a model route. Its identity is its kind, which has no key of its own.
struct KivoOperatorRouteProbeEvidence {
  std::string kind;     // which probe this was
  std::string state;    // the outcome as the producer words it
  std::string message;  // what the probe reported
  std::optional<std::int64_t> latencyMs = std::nullopt;
  std::optional<std::int64_t> statusCode = std::nullopt;

  const std::string& id() const { return kind; }

  friend bool operator==(const KivoOperatorRouteProbeEvidence&, const KivoOperatorRouteProbeEvidence&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorRouteProbeEvidence, (), (kind, state, message, latencyMs, statusCode))
SUPPORT_JSON_DECLARE(KivoOperatorRouteProbeEvidence);

// The tested state of one provider and model route.
struct KivoOperatorRouteEvidence {
  std::string providerID;
  std::string providerLabel;
  std::optional<std::string> modelID = std::nullopt;
  std::string state;    // the route's overall outcome as the producer words it
  std::string summary;  // one sentence on the route's state
  std::int64_t passedProbeCount = 0;
  std::int64_t failedProbeCount = 0;
  std::int64_t skippedProbeCount = 0;
  std::optional<std::string> privacyHint = std::nullopt;
  std::optional<std::string> costHint = std::nullopt;
  std::optional<std::string> latencyHint = std::nullopt;
  bool matchedActiveRoute = false;  // the route the operator is using
  support::Date lastTestedAt;
  std::vector<KivoOperatorRouteProbeEvidence> probes;

  friend bool operator==(const KivoOperatorRouteEvidence&, const KivoOperatorRouteEvidence&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorRouteEvidence, (),
                      (providerID, providerLabel, modelID, state, summary, passedProbeCount, failedProbeCount,
                       skippedProbeCount, privacyHint, costHint, latencyHint, matchedActiveRoute, lastTestedAt, probes))
SUPPORT_JSON_DECLARE(KivoOperatorRouteEvidence);

// The receipt of one operator run.
struct KivoOperatorReceipt {
  std::string id;
  std::string goal;
  std::optional<std::string> appContext = std::nullopt;
  std::int64_t stepsAttempted = 0;
  std::int64_t approvalsRequested = 0;
  std::int64_t approvalsGranted = 0;
  std::int64_t approvalsDenied = 0;
  std::optional<KivoOperatorTargetSource> targetSource = std::nullopt;
  std::optional<double> targetConfidence = std::nullopt;
  std::optional<std::string> actionSummary = std::nullopt;
  std::optional<KivoOperatorVerification> verification = std::nullopt;
  std::optional<KivoOperatorRouteEvidence> routeEvidence = std::nullopt;
  std::vector<std::string> blockers;       // what stopped or held up the run
  std::vector<std::string> artifactPaths;  // what the run produced
  std::optional<std::string> nextSafeAction = std::nullopt;
  support::Date createdAt;

  friend bool operator==(const KivoOperatorReceipt&, const KivoOperatorReceipt&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorReceipt, (),
                      (id, goal, appContext, stepsAttempted, approvalsRequested, approvalsGranted, approvalsDenied,
                       targetSource, targetConfidence, actionSummary, verification, routeEvidence, blockers,
                       artifactPaths, nextSafeAction, createdAt))
SUPPORT_JSON_DECLARE(KivoOperatorReceipt);

}  // namespace kivo
