// Where on the Mac the computer-use feature means to act: a resolved screen target, the preview
// of one planned action and the command radar's suggested prompts. Plain keyed JSON with no
// defaults; a malformed nested target fails the record that carries it.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/autonomy/desktop_cursor_point.h"
#include "KivoProtocol/operator/operator_target.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// `confidence` carries no range check and is written back unchanged.
struct KivoAutonomyComputerUseResolvedTarget {
  std::string id;
  std::string label;
  KivoOperatorTargetSource source = KivoOperatorTargetSource::toolRegistry;
  double confidence = 0;
  std::optional<KivoOperatorRect> rect = std::nullopt;
  std::optional<KivoDesktopCursorPoint> point = std::nullopt;
  std::optional<std::string> axPath = std::nullopt;
  std::optional<std::string> visionDescription = std::nullopt;
  std::optional<std::string> fallbackReason = std::nullopt;
  std::optional<std::string> resolverSummary = std::nullopt;
  std::optional<std::string> coordinateSummary = std::nullopt;
  std::optional<std::string> appName = std::nullopt;
  std::optional<std::string> bundleID = std::nullopt;
  std::optional<std::string> windowTitle = std::nullopt;

  friend bool operator==(const KivoAutonomyComputerUseResolvedTarget& a,
                         const KivoAutonomyComputerUseResolvedTarget& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseResolvedTarget, (),
                      (id, label, source, confidence, rect, point, axPath, visionDescription, fallbackReason,
                       resolverSummary, coordinateSummary, appName, bundleID, windowTitle))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseResolvedTarget);

// The free-text `target` and the `screenPoint` are independent of the resolved target, and
// nothing ties `requiresApproval` to the policy or the risk.
struct KivoAutonomyComputerUseTargetPreview {
  std::string id;
  std::string title;
  std::string detail;
  std::optional<std::string> toolId = std::nullopt;
  std::optional<std::string> target = std::nullopt;
  std::optional<KivoDesktopCursorPoint> screenPoint = std::nullopt;
  std::optional<KivoAutonomyComputerUseResolvedTarget> resolvedTarget = std::nullopt;
  std::optional<KivoOperatorApprovalPolicy> approvalPolicy = std::nullopt;
  std::optional<std::string> approvalReason = std::nullopt;
  std::optional<KivoOperatorVerificationStrategy> verificationStrategy = std::nullopt;
  KivoAutonomyRiskLevel risk = KivoAutonomyRiskLevel::low;
  bool requiresApproval = false;
  std::string whySafe;
  support::Date createdAt;

  friend bool operator==(const KivoAutonomyComputerUseTargetPreview& a, const KivoAutonomyComputerUseTargetPreview& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseTargetPreview, (),
                      (id, title, detail, toolId, target, screenPoint, resolvedTarget, approvalPolicy, approvalReason,
                       verificationStrategy, risk, requiresApproval, whySafe, createdAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseTargetPreview);

struct KivoAutonomyComputerUseCommandRadarItem {
  std::string id;
  std::string title;
  std::string detail;
  std::string prompt;
  std::optional<std::string> appName = std::nullopt;
  std::vector<std::string> toolIds;
  bool requiresApproval = false;

  friend bool operator==(const KivoAutonomyComputerUseCommandRadarItem& a,
                         const KivoAutonomyComputerUseCommandRadarItem& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseCommandRadarItem, (),
                      (id, title, detail, prompt, appName, toolIds, requiresApproval))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseCommandRadarItem);

}  // namespace kivo
