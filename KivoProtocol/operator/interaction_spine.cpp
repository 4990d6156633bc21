/*
 * Turns eight facts about a piece of work into the progress strip with its title and detail.
 * `make` tries the early exits first: a paused spine without a connection or access, then a
 * recovery spine after a failed check. Otherwise `candidateStage` picks one stage, and the step
 * statuses and texts follow from it. No state is kept between calls, so the order of the tests
 * settles which fact wins when several hold.
 */
#include "KivoProtocol/operator/interaction_spine.h"

#include <cstddef>

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoInteractionStep);
SUPPORT_JSON_DEFINE(KivoInteractionSpine);

namespace {

using Stage = KivoInteractionStage;
using Status = KivoInteractionStepStatus;
using Verification = KivoReplayVerificationStatus;

// Context is blocked and the other five stages wait, whatever work was already done.
// `currentStage` is context although no step has the status current.
KivoInteractionSpine paused(std::string detail) {
  KivoInteractionSpine spine{
      .currentStage = Stage::context, .title = "Context paused", .detail = std::move(detail), .steps = {}};
  for (const Stage stage : support::json::allCases<Stage>()) {
    spine.steps.push_back({.stage = stage, .status = stage == Stage::context ? Status::blocked : Status::waiting});
  }
  return spine;
}

// `currentStage` names verification, yet the step marked current is the receipt, so one can't be
// used to find the other here. The four earlier stages show as complete whatever the caller's
// facts say.
KivoInteractionSpine recovery() {
  KivoInteractionSpine spine{.currentStage = Stage::verification,
                             .title = "Check needs recovery",
                             .detail = "The check failed. The receipt keeps the failure and the safest recovery step.",
                             .steps = {}};
  for (const Stage stage : support::json::allCases<Stage>()) {
    Status status = Status::complete;
    if (stage == Stage::verification) status = Status::blocked;
    if (stage == Stage::receipt) status = Status::current;
    spine.steps.push_back({.stage = stage, .status = status});
  }
  return spine;
}

// Returns at the first match, so earlier facts outweigh later ones: with both `approvalPending`
// and `actionRunning` true the answer is approval.
Stage candidateStage(bool hasContext, bool hasPreview, bool approvalPending, bool actionRunning,
                     std::optional<Verification> verification, bool hasReceipt) {
  if (!hasContext) return Stage::context;
  if (!hasPreview) return Stage::preview;
  if (approvalPending) return Stage::approval;
  if (actionRunning) return Stage::action;
  // Without a check result, a saved receipt moves the spine to its last stage; with neither, it
  // rests on approval even though none is pending.
  if (!verification) return hasReceipt ? Stage::receipt : Stage::approval;
  // Once there is a result, `hasReceipt` no longer counts: a pending check stays on verification
  // even if a receipt exists.
  switch (*verification) {
    case Verification::pending: return Stage::verification;
    case Verification::passed:
    case Verification::unavailable:
    case Verification::failed:  // caught before; kept total
      return Stage::receipt;
  }
  return Stage::receipt;
}

}  // namespace

KivoInteractionSpine KivoInteractionSpine::make(bool isConnected, bool accessReady, bool hasContext, bool hasPreview,
                                                bool approvalPending, bool actionRunning,
                                                std::optional<KivoReplayVerificationStatus> verification,
                                                bool hasReceipt) {
  if (!isConnected) {
    return paused(
        "Pair the Mac to read live context, approvals, verification, and receipts. Phone drafts still "
        "work offline.");
  }
  if (!accessReady) {
    return paused("Access needs attention before Kivo can preview or control the Mac. Chat and planning still work.");
  }
  // Must come before `candidateStage`, which would place a failed check on the receipt stage and
  // so give it the wording of a finished outcome.
  if (verification == Verification::failed) return recovery();

  const Stage candidate =
      candidateStage(hasContext, hasPreview, approvalPending, actionRunning, verification, hasReceipt);
  KivoInteractionSpine spine{.currentStage = candidate, .title = {}, .detail = {}, .steps = {}};
  for (const Stage stage : support::json::allCases<Stage>()) {
    // Compares enumerators by declaration order, so reordering the enum changes the strip. With
    // action as the candidate, context, preview and approval are complete, action is current, and
    // verification and receipt wait.
    const Status status = stage < candidate ? Status::complete : stage == candidate ? Status::current : Status::waiting;
    spine.steps.push_back({.stage = stage, .status = status});
  }
  switch (candidate) {
    case Stage::context:
      spine.title = "Grounding the request";
      spine.detail = "Kivo is gathering the active app, workspace, and goal before proposing a move.";
      break;
    case Stage::preview:
      spine.title = "Preview next";
      spine.detail = "Review the target, bounded route, approval posture, verifier, and fallback before action.";
      break;
    case Stage::approval:
      spine.title = "Your review";
      spine.detail = "The preview is ready. Approve, deny, or refine it before Kivo changes anything.";
      break;
    case Stage::action:
      spine.title = "Working now";
      spine.detail = "Kivo is executing the approved bounded step. Pause or take over remains available.";
      break;
    case Stage::verification:
      spine.title = "Checking the result";
      spine.detail = "Kivo is comparing the result with the promised verifier before claiming success.";
      break;
    case Stage::receipt:
      // Tested before `hasReceipt`, so an unavailable check is named as such with or without a
      // receipt.
      if (verification == Verification::unavailable) {
        spine.title = "Receipt ready";
        spine.detail = "The outcome is saved, with verification marked unavailable instead of implied.";
      } else if (hasReceipt) {
        spine.title = "Receipt ready";
        spine.detail = "Outcome, changes, verification, and the next safe step are saved together.";
      } else {
        // Only a passed check without a receipt gets here; with no result at all, `candidateStage`
        // picks this stage only when a receipt exists.
        spine.title = "Saving the receipt";
        spine.detail = "Kivo is turning the verified outcome into a concise local handoff.";
      }
      break;
  }
  return spine;
}

}  // namespace kivo
