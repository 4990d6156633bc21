// The six-stage progress strip the companion's surfaces show for one piece of bounded work
// (context, preview, approval, action, verification, receipt), and the pure evaluator that builds
// it from eight facts about the work in hand. Every spine `make` builds has six steps in stage
// order and exactly one current step, except the paused spine, which has none. Plain keyed JSON,
// every key required; texts compare byte for byte.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/receipts/replay_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

// In spine order.
SUPPORT_JSON_STRING_ENUM(KivoInteractionStage,
                         (context, "context"),
                         (preview, "preview"),
                         (approval, "approval"),
                         (action, "action"),
                         (verification, "verification"),
                         (receipt, "receipt"));

// The stage's short user-facing name.
constexpr std::string_view label(KivoInteractionStage stage) {
  switch (stage) {
    case KivoInteractionStage::context: return "Context";
    case KivoInteractionStage::preview: return "Preview";
    case KivoInteractionStage::approval: return "Approve";
    case KivoInteractionStage::action: return "Act";
    case KivoInteractionStage::verification: return "Verify";
    case KivoInteractionStage::receipt: return "Receipt";
  }
  return {};
}

// The name of the system symbol image shown with the stage.
constexpr std::string_view systemImage(KivoInteractionStage stage) {
  switch (stage) {
    case KivoInteractionStage::context: return "scope";
    case KivoInteractionStage::preview: return "eye.fill";
    case KivoInteractionStage::approval: return "hand.raised.fill";
    case KivoInteractionStage::action: return "cursorarrow.motionlines";
    case KivoInteractionStage::verification: return "checkmark.shield.fill";
    case KivoInteractionStage::receipt: return "doc.text.magnifyingglass";
  }
  return {};
}

SUPPORT_JSON_STRING_ENUM(KivoInteractionStepStatus,
                         (complete, "complete"),
                         (current, "current"),
                         (waiting, "waiting"),
                         (blocked, "blocked"));

// One stage and its status; identified by its stage.
struct KivoInteractionStep {
  KivoInteractionStage stage = KivoInteractionStage::context;
  KivoInteractionStepStatus status = KivoInteractionStepStatus::waiting;

  std::string_view id() const { return support::json::rawValue(stage); }

  friend bool operator==(const KivoInteractionStep&, const KivoInteractionStep&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoInteractionStep, (), (stage, status))
SUPPORT_JSON_DECLARE(KivoInteractionStep);

struct KivoInteractionSpine {
  KivoInteractionStage currentStage = KivoInteractionStage::context;
  std::string title;   // a short heading
  std::string detail;  // one sentence
  std::vector<KivoInteractionStep> steps;

  // The first rule that matches decides: not connected or access not ready pauses the spine;
  // a failed verification, whatever else holds, asks for recovery; otherwise the spine rests on
  // the earliest stage still open. Never fails; the same inputs always give an equal spine.
  static KivoInteractionSpine make(bool isConnected, bool accessReady, bool hasContext, bool hasPreview,
                                   bool approvalPending, bool actionRunning,
                                   std::optional<KivoReplayVerificationStatus> verification, bool hasReceipt);

  friend bool operator==(const KivoInteractionSpine&, const KivoInteractionSpine&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoInteractionSpine, (), (currentStage, title, detail, steps))
SUPPORT_JSON_DECLARE(KivoInteractionSpine);

}  // namespace kivo
