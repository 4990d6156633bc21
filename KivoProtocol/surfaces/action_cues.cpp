/*
 * Turns the host's state and the typed request into a ranked, bounded list of action cues, and
 * maps a cue's kind to its badge texts. The builder appends a cue for each condition that holds,
 * asks the routing policy for at most one tool surface, and adds chat last. Only then does it
 * sort, drop repeated ids and cut, so the fixed priorities, not the order of the appends, decide
 * what survives.
 */
#include "KivoProtocol/surfaces/action_cues.h"

#include <algorithm>
#include <set>

#include "KivoProtocol/surfaces/routing_policy.h"
#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoSurfaceActionPresentation);
SUPPORT_JSON_DEFINE(KivoSurfaceActionCue);

KivoSurfaceActionPresentation KivoSurfaceActionCue::presentation() const {
  using K = KivoSurfaceActionKind;
  using E = KivoSurfaceActionEmphasis;
  // There is no default label, so compilers that warn about unhandled enumerators can point here
  // when a kind is added; the return after the switch covers a value outside the enumeration.
  switch (kind) {
    case K::ask: return {"Ready", "Mac live", E::accent};
    case K::openWork:
    case K::openEditor:
    case K::openWorkpad: return {"Work", "Work ready", E::info};
    case K::openScreen: return {"Screen", "Screen ready", E::info};
    case K::reviewApprovals: return {"Review", "Needs review", E::warning};
    case K::openReceipts: return {"Proof", "Receipt ready", E::success};
    case K::repairAccess: return {"Access", "Access needed", E::warning};
    case K::pairMac: return {"Pair", "Pair Mac", E::warning};
  }
  return {"Ready", "Mac live", E::accent};
}

namespace KivoSurfaceRoutingPolicy {
namespace {

using K = KivoSurfaceActionKind;
using S = KivoRequestedSurface;
using R = KivoSurfaceVisibilityRole;

// Maps a recommendation to its cue, carrying over the policy's reason. The screen flag changes
// only the screen cue's title and detail, not its priority.
std::optional<KivoSurfaceActionCue> routeCue(const KivoSurfaceRoutingRecommendation& r, bool screenAvailable) {
  // A firm recommendation at 86 ranks above receipts at 84, a soft one at 62 below them. Work uses
  // 80 and 60 instead: 80 beats receipts only while work is active, when they drop to 70.
  const std::int64_t toolPriority = r.shouldOpenSurface ? 86 : 62;
  switch (r.surface) {
    case S::work:
      return KivoSurfaceActionCue{"open-work",
                                  K::openWork,
                                  S::work,
                                  R::primary,
                                  "Open Work",
                                  "Show task controls only when the request needs action, approval, or verification.",
                                  r.reason,
                                  "sparkles.rectangle.stack",
                                  r.shouldOpenSurface ? 80 : 60};
    case S::editor:
      return KivoSurfaceActionCue{
          "open-editor", K::openEditor,        S::editor,
          R::contextual, "Open Editor",        "Use Rarova only for code, diffs, builds, or file work.",
          r.reason,      "curlybraces.square", toolPriority};
    case S::workpad:
      return KivoSurfaceActionCue{
          "open-workpad", K::openWorkpad,      S::workpad,
          R::contextual,  "Open Workpad",      "Use the shared notebook, canvas, or markup surface.",
          r.reason,       "square.and.pencil", toolPriority};
    case S::screen:
      return KivoSurfaceActionCue{"open-screen",
                                  K::openScreen,
                                  S::screen,
                                  R::contextual,
                                  screenAvailable ? "View Screen" : "Prepare Screen",
                                  screenAvailable ? "Use live screen context before acting."
                                                  : "Screen context needs Mac access before live view.",
                                  r.reason,
                                  "display",
                                  toolPriority};
    default: return std::nullopt;  // the rule chain names no other surface
  }
}

}  // namespace

std::vector<KivoSurfaceActionCue> actionCues(std::string_view request, const ActionCueState& state) {
  std::vector<KivoSurfaceActionCue> cues;
  // Being disconnected adds this cue but suppresses none of the others; at 100 it comes first, so
  // it survives even a limit of 1.
  if (!state.isConnected) {
    cues.push_back({"pair-mac", K::pairMac, S::connections, R::utility, "Pair Mac",
                    "Connect KivoHub to Korvane before remote work surfaces go live.",
                    "Mac connection is required before live state, screen, approvals, or receipts can update.",
                    "link.badge.plus", 100});
  }
  if (state.pendingApprovalCount >= 1) {
    const bool one = state.pendingApprovalCount == 1;
    cues.push_back({"review-approvals", K::reviewApprovals, S::approvals, R::contextual,
                    one ? "Review approval" : "Review approvals",
                    one ? "One action is waiting for your decision."
                        : std::to_string(state.pendingApprovalCount) + " actions are waiting for your decision.",
                    "Approval-gated work should be surfaced before new tools or receipts.", "hand.raised.fill", 95});
  }
  if (state.needsAccessSetup) {
    cues.push_back({"repair-access", K::repairAccess, S::settings, R::utility, "Fix access",
                    "Open the guided permission path only when screen or control access is needed.",
                    "Permission recovery should be explicit and auditable.", "lock.shield.fill", 90});
  }
  // The routing decision sees only the request and these three flags, so a screen cue can appear
  // while the Mac is not connected.
  const KivoSurfaceRoutingRecommendation r =
      recommendation(request, state.hasAttachedWorkspace, state.hasActiveWork, state.hasStagedReceiptContinuation);
  // A plain chat recommendation is skipped because the chat cue is appended below in any case.
  if (r.surface != S::chat || r.shouldOpenSurface) {
    if (auto cue = routeCue(r, state.screenAvailable)) cues.push_back(std::move(*cue));
  }
  if (state.receiptCount >= 1) {
    const bool one = state.receiptCount == 1;
    KivoSurfaceActionCue cue{"open-receipts",
                             K::openReceipts,
                             S::receipts,
                             R::contextual,
                             one ? "Open receipt" : "Open receipts",
                             one ? "Continue from the latest saved result."
                                 : std::to_string(state.receiptCount) + " receipts are available for review.",
                             "Receipts are the safest way to continue prior work.",
                             "checkmark.seal.fill",
                             state.hasActiveWork ? 70 : 84};
    cue.targetID = state.latestReceiptID;
    // Without a latest receipt ID the cue still appears, but carries neither target nor command.
    if (state.latestReceiptID) cue.command = "kivo receipt continue " + *state.latestReceiptID;
    cues.push_back(std::move(cue));
  }
  // Added unconditionally, so the list is never empty. At 10 it ranks last and is the first to go
  // when the limit bites.
  cues.push_back({"ask-kivo", K::ask, S::chat, R::primary, "Chat",
                  "Keep the conversation primary until a tool is needed.",
                  "Plain chat should remain the default surface.", "message.fill", 10});

  // Higher priority comes first, then id in ascending order, which keeps ties independent of the
  // order of the appends.
  std::stable_sort(cues.begin(), cues.end(), [](const auto& a, const auto& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.id < b.id;
  });
  std::set<std::string> seen;
  std::vector<KivoSurfaceActionCue> unique;
  for (auto& cue : cues) {
    // The sort has run, so the best-ranked cue of a repeated id is the one kept. The set copies
    // the id before the cue is moved.
    if (seen.insert(cue.id).second) unique.push_back(std::move(cue));
  }
  // Limits below 2, negatives included, become 1; testing before the cast keeps -4 from turning
  // into a huge unsigned count.
  const std::size_t keep = state.limit >= 2 ? static_cast<std::size_t>(state.limit) : 1;
  if (unique.size() > keep) unique.resize(keep);
  return unique;
}

}  // namespace KivoSurfaceRoutingPolicy

}  // namespace kivo
