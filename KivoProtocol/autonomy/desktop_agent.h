// The host application's snapshot of its desktop agent: the current app and its windows, what the
// focused element, selection and visible text say, the proposals waiting for the user, the
// permissions it depends on and its last action. Plain keyed JSON: twelve required keys, the rest
// optional, no defaults; one bad window or proposal fails the whole state.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/autonomy/desktop_cursor_point.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoDesktopWindowSummary {
  std::string id;
  std::optional<std::string> title = std::nullopt;
  bool isFocused = false;
  std::optional<std::string> frameSummary = std::nullopt;

  friend bool operator==(const KivoDesktopWindowSummary& a, const KivoDesktopWindowSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoDesktopWindowSummary, (), (id, title, isFocused, frameSummary))
SUPPORT_JSON_DECLARE(KivoDesktopWindowSummary);

// One action the agent proposes and waits to have approved; `type` is free text and `confidence`
// carries no range.
struct KivoDesktopActionProposalSummary {
  std::string id;
  std::string type;
  std::string target;
  std::string reason;
  double confidence = 0;
  std::optional<std::string> preview = std::nullopt;
  std::optional<std::string> verificationPlan = std::nullopt;
  std::optional<std::string> recoveryPlan = std::nullopt;

  friend bool operator==(const KivoDesktopActionProposalSummary& a, const KivoDesktopActionProposalSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoDesktopActionProposalSummary, (),
                      (id, type, target, reason, confidence, preview, verificationPlan, recoveryPlan))
SUPPORT_JSON_DECLARE(KivoDesktopActionProposalSummary);

// No field is checked against another: the proposal count, the titles and the permission grants
// and texts are each the host application's own.
struct KivoDesktopAgentState {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoDesktopAgentState);

  bool isRunning = false;
  std::string currentApp;
  std::optional<std::string> bundleIdentifier = std::nullopt;
  std::optional<std::string> windowTitle = std::nullopt;
  std::vector<std::string> windowTitles;
  std::vector<KivoDesktopWindowSummary> windows;
  std::optional<std::string> focusedElementSummary = std::nullopt;
  std::optional<std::string> selectedText = std::nullopt;
  std::optional<std::string> visibleTextSummary = std::nullopt;
  std::optional<std::string> browserURL = std::nullopt;  // text, not parsed
  std::vector<std::string> detectedElements;
  std::optional<KivoDesktopCursorPoint> cursorLocation = std::nullopt;
  std::int64_t pendingProposalCount = 0;
  std::vector<KivoDesktopActionProposalSummary> pendingProposals;
  std::vector<std::string> recentActivity;
  bool accessibilityGranted = false;
  bool screenRecordingGranted = false;
  std::optional<std::string> accessibilityStatus = std::nullopt;
  std::optional<std::string> screenRecordingStatus = std::nullopt;
  std::optional<std::string> microphoneStatus = std::nullopt;
  std::optional<std::string> speechRecognitionStatus = std::nullopt;
  std::optional<std::string> automationStatus = std::nullopt;
  bool canActOnScreen = false;
  std::vector<std::string> targetingOrder;
  std::optional<std::string> actionabilitySummary = std::nullopt;
  std::optional<double> inspectionConfidence = std::nullopt;
  std::optional<std::string> inspectionFreshness = std::nullopt;
  std::optional<std::string> permissionSummary = std::nullopt;
  std::optional<std::string> lastActionSummary = std::nullopt;
  std::optional<KivoAutonomyVerificationState> lastVerificationState = std::nullopt;
  std::optional<std::string> lastVerificationSummary = std::nullopt;
  std::optional<support::Date> lastActionAt = std::nullopt;
  std::optional<support::Date> capturedAt = std::nullopt;

  friend bool operator==(const KivoDesktopAgentState& a, const KivoDesktopAgentState& b);
};
BOOST_DESCRIBE_STRUCT(KivoDesktopAgentState, (),
                      (isRunning, currentApp, bundleIdentifier, windowTitle, windowTitles, windows,
                       focusedElementSummary, selectedText, visibleTextSummary, browserURL, detectedElements,
                       cursorLocation, pendingProposalCount, pendingProposals, recentActivity, accessibilityGranted,
                       screenRecordingGranted, accessibilityStatus, screenRecordingStatus, microphoneStatus,
                       speechRecognitionStatus, automationStatus, canActOnScreen, targetingOrder, actionabilitySummary,
                       inspectionConfidence, inspectionFreshness, permissionSummary, lastActionSummary,
                       lastVerificationState, lastVerificationSummary, lastActionAt, capturedAt))
SUPPORT_JSON_DECLARE(KivoDesktopAgentState);

}  // namespace kivo
