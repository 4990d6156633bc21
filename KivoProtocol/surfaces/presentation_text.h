// The user-facing wording of receipts, approvals, saved settings and renamed surfaces, shared by
// the Mac and the companion so both say the same thing in the same words. Pure builders and
// constant texts; texts from snapshots are trimmed, and a blank text counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/receipts/replay_run_summary.h"
#include "KivoProtocol/receipts/replay_vocabulary.h"
#include "KivoProtocol/state/platform_approval.h"
#include "Support/json/enum.h"

namespace kivo::KivoPresentationText {

SUPPORT_JSON_STRING_ENUM(ReceiptStorySection, (outcome, "Outcome"), (whatChanged, "What changed"),
                         (verification, "Verification"), (nextSafeStep, "Next safe step"));

// Text utilities.
std::optional<std::string> clean(const std::optional<std::string_view>& text);
std::string shortID(std::string_view id);
std::optional<std::string> joinNonEmpty(const std::vector<std::optional<std::string>>& parts,
                                        std::string_view separator);
std::string actorDisplayName(std::string_view actor);

// Receipt values.
std::string receiptOutcomeValue(KivoReplayRunStatus status);
std::string receiptVerificationValue(std::optional<KivoReplayVerificationStatus> status);

inline constexpr std::string_view receiptSavedInReceipts = "Receipt saved in Receipts.";
inline constexpr std::string_view receiptSavedInHistory = "Receipt saved in Receipts.";
inline constexpr std::string_view kivoLiveReceiptSavedDetail =
    "Receipts holds verification, touched files, and the suggested next move.";
inline constexpr std::string_view reviewReadyInReceipts = "Review ready in Receipts.";
inline constexpr std::string_view reviewReadyInHistory = "Review ready in Receipts.";
inline constexpr std::string_view historySurfaceDefaultSubtitle =
    "Receipts from Work land here. Pick one to continue with the same context.";
inline constexpr std::string_view historyMemoryRailTitle = "Memory & checkpoints";
inline constexpr std::string_view historyMemoryRailHint =
    "Matches Work memory and resume context. Open Work to draft the next step.";

// Receipt commands and links. The deep link percent-encodes the bytes of the trimmed run id that
// a query value cannot hold as they are ("&", "#", "%", "+", blanks, controls, non-ASCII).
std::string receiptContinueCommand(std::string_view runID);
std::string receiptDeepLinkURL(std::string_view runID);
std::string findNextMoveComposerPrompt();

// Companion approvals.
std::string kivoHubApprovalResolvedToast(bool approve, std::string_view peerName);
std::string kivoHubApprovalNotificationTitle(std::int64_t count);
// The approval's trimmed action (its title as stored when the action is blank), then " • " and
// the trimmed safe scope when there is one.
std::string kivoHubApprovalNotificationBody(const KivoPlatformApprovalSummary& approval);

// Saved settings.
std::optional<std::string> releaseFacingPreferenceLine(std::string_view key, std::string_view value);

// Route and continuation wording in current names.
std::string releaseFacingRouteLabel(std::string_view label);
std::string releaseFacingContinuation(std::string_view text);

std::optional<std::string> screenUnderstandingScoreLine(std::optional<std::int64_t> score);

// The control console's texts when no folder is attached.
struct ControlConsoleMissingWorkspaceCopy {
  std::string_view workspaceSummary;
  std::string_view goalSummary;
  std::string_view nextActionSummary;
  std::string_view attentionSummary;
  std::string_view workspaceActionTitle;
  std::string_view workspaceActionDetail;
};
inline constexpr ControlConsoleMissingWorkspaceCopy controlConsoleMissingWorkspaceCopy{
    "Start area only \u2022 attach a folder or project when the task needs files",
    "Ready. Ask Rilo anything, or attach a folder when you want file context.",
    "Ask Rilo what you need, or attach a folder when the task needs files.",
    "No folder is attached yet. Rilo can still answer, plan, summarize setup, and review recent receipts.",
    "Attach a folder",
    "Attach a folder or project so Rilo can inspect files and save durable receipts."};
inline constexpr std::string_view unattachedWorkspaceLabel = "Start area \u2022 no folder attached";

std::string branchLabel(std::string_view branch);

// "Task <short id> • Job <short id>" of a recorded run, each part only when its id is not blank.
std::optional<std::string> replayWorkLine(const KivoReplayRunSummary& run);

// The assistant's presence: its phase label and the slight size change of its sprite.
std::string presencePhaseLabel(const std::optional<std::string_view>& phase);
std::string presenceSystemPhaseLabel(const std::optional<std::string_view>& systemPhase,
                                     const std::optional<std::string_view>& behavior);
double presenceSystemPhaseSpriteScale(std::string_view systemPhase);
double presencePhaseSpriteScale(const std::optional<std::string_view>& systemPhase,
                                const std::optional<std::string_view>& behavior);

}  // namespace kivo::KivoPresentationText
