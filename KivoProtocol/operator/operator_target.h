// What the computer-use operator acts on and how it means to act: a screen rectangle, the six
// permission texts, the model route that serves the operator, one resolved target and one planned
// action. Plain keyed JSON: every non-optional field is required (missing, null or mistyped fails
// the record), an optional one is absent when missing or null and never written as null, unknown
// keys are ignored; values are stored unchanged (a confidence outside 0...1 included). Texts
// compare byte for byte.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "KivoProtocol/autonomy/desktop_cursor_point.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"

namespace kivo {

// A rectangle in the producer's screen coordinates.
struct KivoOperatorRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const KivoOperatorRect&, const KivoOperatorRect&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorRect, (), (x, y, width, height))
SUPPORT_JSON_DECLARE(KivoOperatorRect);

// The state of each permission or grant computer use depends on, as free text (any string,
// the empty one included).
struct KivoOperatorPermissionState {
  std::string accessibility;
  std::string screenRecording;
  std::string automation;
  std::string browserAccess;
  std::string filesAndFolders;
  std::string cloudRouting;  // whether work may be routed to cloud models

  friend bool operator==(const KivoOperatorPermissionState&, const KivoOperatorPermissionState&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorPermissionState, (),
                      (accessibility, screenRecording, automation, browserAccess, filesAndFolders, cloudRouting))
SUPPORT_JSON_DECLARE(KivoOperatorPermissionState);

// The model route (provider and model) serving the operator, why, and what it falls back to.
struct KivoOperatorRoute {
  std::string id;
  std::optional<std::string> providerID = std::nullopt;
  std::optional<std::string> providerLabel = std::nullopt;  // the provider's display name
  std::optional<std::string> modelID = std::nullopt;
  std::optional<std::string> modelLabel = std::nullopt;  // the model's display name
  std::string routeLabel;                                // the route's display name
  std::string privacyClass;
  std::string reason;  // why this route serves the operator
  std::optional<std::string> fallbackProviderID = std::nullopt;
  std::optional<std::string> fallbackModelID = std::nullopt;

  friend bool operator==(const KivoOperatorRoute&, const KivoOperatorRoute&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorRoute, (),
                      (id, providerID, providerLabel, modelID, modelLabel, routeLabel, privacyClass, reason,
                       fallbackProviderID, fallbackModelID))
SUPPORT_JSON_DECLARE(KivoOperatorRoute);

// One resolved on-screen target: what it is, where it was found, how sure the resolver is, where
// it lies and how risky it is to touch.
struct KivoOperatorTarget {
  std::string id;
  std::string label;
  KivoOperatorTargetSource source = KivoOperatorTargetSource::toolRegistry;
  double confidence = 0;  // stored as given, not clamped
  std::optional<KivoOperatorRect> rect = std::nullopt;
  std::optional<KivoDesktopCursorPoint> point = std::nullopt;  // where to act
  std::optional<std::string> appName = std::nullopt;
  std::optional<std::string> bundleID = std::nullopt;  // of the owning application
  std::optional<std::string> windowTitle = std::nullopt;
  std::optional<std::string> url = std::nullopt;  // the page address, as plain text
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> selector = std::nullopt;  // a page selector for the element
  std::optional<std::string> axPath = std::nullopt;    // the element's path in the accessibility tree
  std::optional<std::string> visionDescription = std::nullopt;
  std::optional<std::string> fallbackReason = std::nullopt;  // why a fallback source was used
  KivoAutonomyRiskLevel safetyClassification = KivoAutonomyRiskLevel::low;

  friend bool operator==(const KivoOperatorTarget&, const KivoOperatorTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorTarget, (),
                      (id, label, source, confidence, rect, point, appName, bundleID, windowTitle, url, title, selector,
                       axPath, visionDescription, fallbackReason, safetyClassification))
SUPPORT_JSON_DECLARE(KivoOperatorTarget);

// One planned action: the tool that performs it, what it should achieve, the approval mode and
// verification strategy that govern it, and how risky it is.
struct KivoOperatorAction {
  std::string id;
  std::string toolName;
  std::string adapterFamily;  // the family of adapters the tool belongs to
  std::string summary;
  std::string expectedResult;
  KivoOperatorApprovalPolicy approvalPolicy = KivoOperatorApprovalPolicy::notRequired;
  std::optional<std::string> approvalReason = std::nullopt;
  KivoOperatorVerificationStrategy verificationStrategy = KivoOperatorVerificationStrategy::dom;
  std::optional<std::string> artifactPlan = std::nullopt;  // the artifacts it is planned to produce, as text
  bool reversible = false;
  bool highRisk = false;
  bool sensitiveData = false;  // the action touches sensitive data

  friend bool operator==(const KivoOperatorAction&, const KivoOperatorAction&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorAction, (),
                      (id, toolName, adapterFamily, summary, expectedResult, approvalPolicy, approvalReason,
                       verificationStrategy, artifactPlan, reversible, highRisk, sensitiveData))
SUPPORT_JSON_DECLARE(KivoOperatorAction);

}  // namespace kivo
