// The closed vocabulary of the capability registry, coded in JSON as raw strings. Decoding takes
// only an exact, case-sensitive raw value; any other text, and any JSON value that is not a
// string, is corrupted data. The verification strategy is also carried by task verification records.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

// How the result of a capability (or of a task's verification step) is verified.
SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityVerificationStrategy, dataCorrupted, (none, "none"),
                                 (stateRefresh, "state_refresh"), (toolOutput, "tool_output"), (receipt, "receipt"),
                                 (uiObservation, "ui_observation"), (buildResult, "build_result"));

// The area of the Mac a capability works in.
SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityCategory, dataCorrupted, (files, "files"), (search, "search"),
                                 (editor, "editor"), (terminal, "terminal"), (git, "git"), (browser, "browser"),
                                 (desktopControl, "desktop_control"), (finder, "finder"),
                                 (appleAutomation, "apple_automation"), (shortcuts, "shortcuts"),
                                 (notifications, "notifications"), (xcode, "xcode"), (simulator, "simulator"),
                                 (buildTest, "build_test"), (replayArtifact, "replay_artifact"), (system, "system"));

SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityRiskLevel, dataCorrupted, (safe, "safe"), (moderate, "moderate"),
                                 (sensitive, "sensitive"), (high, "high"));

// Whether a capability can be used now, as its descriptor claims.
SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityAvailabilityState, dataCorrupted, (discovered, "discovered"),
                                 (ready, "ready"), (limited, "limited"), (approvalRequired, "approval_required"),
                                 (blocked, "blocked"), (unavailable, "unavailable"));

// A surface that may offer a capability.
SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilitySurfaceAvailability, dataCorrupted, (work, "work"), (control, "control"),
                                 (kivo, "kivo"), (rarova, "rarova"), (receipts, "receipts"), (kivoHub, "kivo_hub"),
                                 (cli, "cli"), (internalQA, "internal_qa"));

// The visual tone of a highlight, chosen by whoever builds it.
SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityTone, dataCorrupted, (neutral, "neutral"), (success, "success"),
                                 (warning, "warning"), (danger, "danger"), (accent, "accent"));

SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityApprovalPolicy, dataCorrupted, (none, "none"), (ask, "ask"),
                                 (allowOnce, "allow_once"), (allowSession, "allow_session"),
                                 (allowExactScope, "allow_exact_scope"));

// What restricted mode does with a capability.
SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityRestrictedModeBehavior, dataCorrupted, (allow, "allow"),
                                 (block, "block"), (readOnly, "read_only"), (approvalRequired, "approval_required"));

// The verdict of the access projection.
SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityAccessState, dataCorrupted, (ready, "ready"), (limited, "limited"),
                                 (approvalRequired, "approval_required"), (denied, "denied"), (expired, "expired"),
                                 (unavailable, "unavailable"), (policyBlocked, "policy_blocked"));

// Who has to act before a capability can be used.
SUPPORT_JSON_STRING_ENUM_READING(KivoCapabilityAccessOwner, dataCorrupted, (none, "none"), (runtime, "runtime"),
                                 (approval, "approval"), (osPermission, "os_permission"),
                                 (browserBridge, "browser_bridge"), (cloudConsent, "cloud_consent"),
                                 (workspace, "workspace"), (skillPolicy, "skill_policy"),
                                 (restrictedMode, "restricted_mode"));

// Where one capability invocation stands; the host application moves it, nothing here does.
SUPPORT_JSON_STRING_ENUM_READING(KivoToolInvocationLifecycleState, dataCorrupted, (discovered, "discovered"),
                                 (unavailable, "unavailable"), (awaitingApproval, "awaiting_approval"),
                                 (queued, "queued"), (running, "running"), (verifying, "verifying"),
                                 (succeeded, "succeeded"), (failed, "failed"), (partial, "partial"),
                                 (cancelled, "cancelled"));

SUPPORT_JSON_STRING_ENUM_READING(KivoPluginStatus, dataCorrupted, (builtIn, "built_in"), (enabled, "enabled"),
                                 (disabled, "disabled"), (error, "error"), (installed, "installed"));

SUPPORT_JSON_STRING_ENUM_READING(KivoPluginTrustState, dataCorrupted, (builtIn, "built_in"), (trusted, "trusted"),
                                 (review, "review"), (revoked, "revoked"), (disabled, "disabled"));

}  // namespace kivo
