// What computer use remembers and proves: the Mac memory, replay frames of a run, the dry-run
// plan of one action, the proof strip and a remote approval handoff. Plain keyed JSON with no
// defaults, except that the dry-run plan reads a missing or null `targetPath` as empty.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/autonomy/computer_use_activity.h"
#include "KivoProtocol/autonomy/desktop_cursor_point.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/rules.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// No identity; `confidence` carries no range.
struct KivoAutonomyComputerUseMacMemory {
  std::string frontmostApp;
  std::optional<std::string> windowTitle = std::nullopt;
  std::optional<std::string> visibleContext = std::nullopt;
  // A point that is present must be complete: {"y":1} fails the whole memory with a missing key at
  // cursorPoint.x.
  std::optional<KivoDesktopCursorPoint> cursorPoint = std::nullopt;
  std::optional<std::string> preferredEditor = std::nullopt;
  std::string permissionSummary;
  // The zero is for values built in code; JSON without this key is rejected. A value such as 2 is
  // accepted as it stands.
  double confidence = 0;
  support::Date updatedAt;

  friend bool operator==(const KivoAutonomyComputerUseMacMemory& a, const KivoAutonomyComputerUseMacMemory& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// Boost.Describe knows only the members named here. A field added to the struct but not to this
// list stays invisible to code that works from the description, and the compiler does not
// complain.
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseMacMemory, (),
                      (frontmostApp, windowTitle, visibleContext, cursorPoint, preferredEditor, permissionSummary,
                       confidence, updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseMacMemory);

// JSON must carry `id`, `title`, `status` and `createdAt`; the other four fields may be missing
// and are then nullopt.
struct KivoAutonomyComputerUseReplayFrame {
  std::string id;
  std::string title;
  std::optional<std::string> detail = std::nullopt;
  // Frames built in code start as `ready`, but a decoded frame must name its status exactly:
  // "succeeded" is read, while "SUCCEEDED" and "success" are corrupt data.
  KivoAutonomyComputerUseCheckpointStatus status = KivoAutonomyComputerUseCheckpointStatus::ready;
  std::optional<std::string> toolId = std::nullopt;
  std::optional<std::string> target = std::nullopt;
  std::optional<KivoDesktopCursorPoint> screenPoint = std::nullopt;
  support::Date createdAt;

  friend bool operator==(const KivoAutonomyComputerUseReplayFrame& a, const KivoAutonomyComputerUseReplayFrame& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseReplayFrame, (),
                      (id, title, detail, status, toolId, target, screenPoint, createdAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseReplayFrame);

// Seven keys are required in JSON: `id`, `title`, `risk`, `expectedResult`, `stopPath`,
// `requiresApproval` and `createdAt`. The optionals may be absent, and `targetPath` has its own
// rule below.
struct KivoAutonomyComputerUseDryRunPlan {
  // Must stay above `jsonRules`, whose initializer uses it. The entry is plain text, so renaming
  // the `targetPath` member means changing this string by hand.
  static constexpr std::string_view tolerantFields[] = {"targetPath"};
  // `targetPath` alone takes its empty default when missing or null; it is always written.
  static constexpr support::json::ReadingRules jsonRules{.defaulted = tolerantFields};

  std::string id;
  std::string title;
  std::optional<std::string> target = std::nullopt;
  std::optional<std::string> toolId = std::nullopt;
  // Missing, null and [] all decode to the same empty list, so they cannot be told apart
  // afterwards. A plan read without the key gains "targetPath":[] when written again.
  std::vector<std::string> targetPath;
  // Independent of `targetSource`: a plan may name a source and give no confidence, and none is
  // filled in for it.
  std::optional<double> targetConfidence = std::nullopt;
  std::optional<KivoOperatorTargetSource> targetSource = std::nullopt;
  std::optional<std::string> approvalTether = std::nullopt;
  // Applies to plans built in code only. JSON that leaves out the risk fails to decode instead of
  // passing as low.
  KivoAutonomyRiskLevel risk = KivoAutonomyRiskLevel::low;
  std::string expectedResult;
  std::string stopPath;
  // As with `risk`, a missing key is an error, so a decoded false was stated by the sender.
  bool requiresApproval = false;
  support::Date createdAt;

  friend bool operator==(const KivoAutonomyComputerUseDryRunPlan& a, const KivoAutonomyComputerUseDryRunPlan& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseDryRunPlan, (),
                      (id, title, target, toolId, targetPath, targetConfidence, targetSource, approvalTether, risk,
                       expectedResult, stopPath, requiresApproval, createdAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseDryRunPlan);

// Like a replay frame, but its `detail` is required.
struct KivoAutonomyComputerUseProofItem {
  std::string id;
  std::string title;
  std::string detail;
  // Uses the same status vocabulary as a replay frame, and must likewise be present in JSON.
  KivoAutonomyComputerUseCheckpointStatus status = KivoAutonomyComputerUseCheckpointStatus::ready;
  std::optional<std::string> toolId = std::nullopt;
  support::Date createdAt;

  friend bool operator==(const KivoAutonomyComputerUseProofItem& a, const KivoAutonomyComputerUseProofItem& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseProofItem, (), (id, title, detail, status, toolId, createdAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseProofItem);

// The three choice labels are the host application's texts; there are no default ones.
struct KivoAutonomyComputerUseRemoteApprovalHandoff {
  std::string id;
  std::string title;
  std::string detail;
  std::string actionLabel;
  std::string denyLabel;
  // May be empty but not missing: "" decodes and is written back, while JSON without the key
  // fails.
  std::string askWhyLabel;
  std::string targetDevice;
  support::Date createdAt;

  friend bool operator==(const KivoAutonomyComputerUseRemoteApprovalHandoff& a,
                         const KivoAutonomyComputerUseRemoteApprovalHandoff& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// None of the eight fields is optional, so JSON that lacks one of them is rejected.
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseRemoteApprovalHandoff, (),
                      (id, title, detail, actionLabel, denyLabel, askWhyLabel, targetDevice, createdAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseRemoteApprovalHandoff);

}  // namespace kivo
