// What happened around an operator step: one request for the user's approval, the check of the
// step's effect, and one look at the screen. Plain keyed JSON as the other operator records:
// required fields must be present with a value of their type, optional ones are absent when
// missing or null, unknown keys are ignored. Dates take the form of the coder in use. Nothing
// relates the fields (a pending approval may carry a decision time).
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/operator/operator_target.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoOperatorApproval {
  std::string id;
  KivoOperatorApprovalState state = KivoOperatorApprovalState::notRequired;
  KivoOperatorApprovalPolicy policy = KivoOperatorApprovalPolicy::notRequired;  // the mode it was raised under
  std::string reason;                                                           // why approval is asked, for the user
  support::Date requestedAt;
  std::optional<support::Date> decidedAt = std::nullopt;  // approved, denied or expired

  friend bool operator==(const KivoOperatorApproval&, const KivoOperatorApproval&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorApproval, (), (id, state, policy, reason, requestedAt, decidedAt))
SUPPORT_JSON_DECLARE(KivoOperatorApproval);

struct KivoOperatorVerification {
  std::string id;
  KivoOperatorVerificationState state = KivoOperatorVerificationState::pending;
  KivoOperatorVerificationStrategy strategy = KivoOperatorVerificationStrategy::dom;
  std::string evidenceSummary;  // what the evidence showed, for the user
  std::optional<std::string> evidenceArtifactPath = std::nullopt;
  std::optional<std::string> retrySuggestion = std::nullopt;  // what to try when the check did not pass
  std::optional<support::Date> verifiedAt = std::nullopt;

  friend bool operator==(const KivoOperatorVerification&, const KivoOperatorVerification&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorVerification, (),
                      (id, state, strategy, evidenceSummary, evidenceArtifactPath, retrySuggestion, verifiedAt))
SUPPORT_JSON_DECLARE(KivoOperatorVerification);

struct KivoOperatorObservation {
  std::string id;
  std::string summary;  // what was seen, for the user
  std::optional<std::string> appName = std::nullopt;
  std::optional<std::string> bundleID = std::nullopt;
  std::optional<std::string> windowTitle = std::nullopt;
  std::optional<std::string> url = std::nullopt;  // the page address, as plain text
  std::optional<std::string> screenshotArtifactPath = std::nullopt;
  std::int64_t targetCount = 0;                 // as reported; may be negative
  KivoOperatorPermissionState permissionState;  // as it stood at the time
  std::optional<KivoOperatorRoute> route = std::nullopt;
  support::Date capturedAt;

  friend bool operator==(const KivoOperatorObservation&, const KivoOperatorObservation&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorObservation, (),
                      (id, summary, appName, bundleID, windowTitle, url, screenshotArtifactPath, targetCount,
                       permissionState, route, capturedAt))
SUPPORT_JSON_DECLARE(KivoOperatorObservation);

}  // namespace kivo
