// The closed vocabulary of the computer-use operator: session and step phases, where a screen
// target was resolved from, approval modes and approval states, verification outcomes and how a
// step is verified. Each value travels as exactly one raw string, matched case-sensitively; several
// raw values recur across enumerations and each enumeration reads only its own table.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

// The phase of an operator session, of one of its steps and of its mission.
SUPPORT_JSON_STRING_ENUM(KivoOperatorSessionState,
                         (idle, "idle"),
                         (observing, "observing"),
                         (planning, "planning"),
                         (awaitingApproval, "awaiting_approval"),
                         (paused, "paused"),
                         (acting, "acting"),
                         (verifying, "verifying"),
                         (completed, "completed"),
                         (blocked, "blocked"),
                         (failed, "failed"),
                         (cancelled, "cancelled"));

// Where a target on the screen was resolved from.
SUPPORT_JSON_STRING_ENUM(KivoOperatorTargetSource,
                         (toolRegistry, "tool_registry"),
                         (browserDOM, "browser_dom"),
                         (browserDevTools, "browser_devtools"),
                         (accessibility, "accessibility"),
                         (vision, "vision"),
                         (coordinateFallback, "coordinate_fallback"),
                         (appState, "app_state"),
                         (workspaceState, "workspace_state"));

// The approval mode that governs an action, an approval request or a whole session.
SUPPORT_JSON_STRING_ENUM(KivoOperatorApprovalPolicy,
                         (notRequired, "not_required"),
                         (previewOnly, "preview_only"),
                         (approveEveryStep, "approve_every_step"),
                         (approvePerSession, "approve_per_session"),
                         (approvePerAppOrSite, "approve_per_app_or_site"),
                         (routineAutoApprove, "routine_auto_approve"),
                         (alwaysAsk, "always_ask"),
                         (askEveryStep, "ask_every_step"),
                         (readOnlyAllowed, "read_only_allowed"),
                         (approveOnceThisStep, "approve_once_this_step"),
                         (approveSafeSimilarSteps, "approve_safe_similar_steps"),
                         (approveThisSession, "approve_this_session"),
                         (approveThisApp, "approve_this_app"),
                         (approveThisSite, "approve_this_site"),
                         (approveThisRoutine, "approve_this_routine"),
                         (neverAllow, "never_allow"),
                         (revoked, "revoked"),
                         (expired, "expired"),
                         (blockedRestrictedMode, "blocked_restricted_mode"));

// Where one approval request stands.
SUPPORT_JSON_STRING_ENUM(KivoOperatorApprovalState,
                         (notRequired, "not_required"),
                         (pending, "pending"),
                         (approved, "approved"),
                         (denied, "denied"),
                         (expired, "expired"));

// The outcome of checking a step.
SUPPORT_JSON_STRING_ENUM(KivoOperatorVerificationState,
                         (pending, "pending"),
                         (passed, "passed"),
                         (failed, "failed"),
                         (skipped, "skipped"),
                         (partial, "partial"));

// How a step's effect is verified. The page and accessibility strategies are written in capitals,
// "DOM" and "AX"; the lower-case spellings are not accepted.
SUPPORT_JSON_STRING_ENUM(KivoOperatorVerificationStrategy,
                         (dom, "DOM"),
                         (accessibility, "AX"),
                         (screenshotDiff, "screenshot_diff"),
                         (vision, "vision"),
                         (fileState, "file_state"),
                         (appState, "app_state"),
                         (commandResult, "command_result"),
                         (userConfirmation, "user_confirmation"));

}  // namespace kivo
