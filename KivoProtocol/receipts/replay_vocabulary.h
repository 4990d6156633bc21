// The vocabulary of a recorded run: how it started and ended, whether its record is
// authoritative, why it failed, how strongly it was verified, and what happened on its timeline.
// Each value travels as exactly one raw string (event types as dotted pairs, "run.started").
#pragma once

#include "Support/json/enum.h"

namespace kivo {

// `agentReady` is the one case whose name differs from its text, "agent_ready"; the name itself
// does not decode. A run summary starts as `chat`, the mode that is not a work receipt.
SUPPORT_JSON_STRING_ENUM(KivoReplayRunMode, (chat, "chat"), (rarova, "rarova"), (cli, "cli"),
                         (agentReady, "agent_ready"));

// A run summary starts as `running`. Of these values only `success` can pass isAnswerOnly, so a
// partial run fails it even when it touched nothing.
SUPPORT_JSON_STRING_ENUM(KivoReplayRunStatus,
                         (running, "running"),
                         (success, "success"),
                         (partial, "partial"),
                         (failed, "failed"),
                         (cancelled, "cancelled"));

// The field of this type in a run summary is optional, so an absent state is a further possibility
// beside these three and is not read as any of them.
SUPPORT_JSON_STRING_ENUM(KivoReplayAuthorityState,
                         (authoritative, "authoritative"),
                         (unresolvedProjection, "unresolved_projection"),
                         (pendingDelivery, "pending_delivery"));

// `unknown` is an ordinary value with its own text and not a fallback for unlisted strings:
// "Unknown" with a capital is refused as corrupted data. It also differs from an absent category,
// which records no classification at all.
SUPPORT_JSON_STRING_ENUM(KivoReplayFailureCategory,
                         (modelError, "model_error"),
                         (toolFailure, "tool_failure"),
                         (commandRuntimeError, "command_runtime_error"),
                         (environmentIssue, "environment_issue"),
                         (permissionIssue, "permission_issue"),
                         (incompleteExecution, "incomplete_execution"),
                         (unknown, "unknown"));

// isAnswerOnly treats `unavailable` like an absent status, while `pending`, `passed` and `failed`
// each rule an answer-only run out. A new value added here would rule it out as well, since that
// check accepts nothing else.
SUPPORT_JSON_STRING_ENUM(KivoReplayVerificationStatus,
                         (pending, "pending"),
                         (passed, "passed"),
                         (failed, "failed"),
                         (unavailable, "unavailable"));

// Listed from weakest to strongest, an order the vocabulary test pins. It is a separate optional
// field from the verification status, so either can be present without the other.
SUPPORT_JSON_STRING_ENUM(KivoReplayVerificationStrength,
                         (weak, "weak"),
                         (moderate, "moderate"),
                         (strong, "strong"));

// The text has a dot between subject and event and underscores inside longer words, as in
// "test.view_appeared". Near neighbours such as "retry.triggered" and "retry.performed" are
// distinct values. Adding, removing or moving an entry also means changing the test, which
// compares the whole list in order.
SUPPORT_JSON_STRING_ENUM(KivoReplayEventType,
                         (runStarted, "run.started"),
                         (modeSelected, "mode.selected"),
                         (modelSelected, "model.selected"),
                         (modelRequested, "model.requested"),
                         (modelResponded, "model.responded"),
                         (taskNormalized, "task.normalized"),
                         (planCreated, "plan.created"),
                         (routeSelected, "route.selected"),
                         (stepStarted, "step.started"),
                         (stepVerified, "step.verified"),
                         (retryTriggered, "retry.triggered"),
                         (rerouteTriggered, "reroute.triggered"),
                         (blockerRaised, "blocker.raised"),
                         (artifactSaved, "artifact.saved"),
                         (taskCompleted, "task.completed"),
                         (taskFailed, "task.failed"),
                         (toolCalled, "tool.called"),
                         (toolSucceeded, "tool.succeeded"),
                         (toolFailed, "tool.failed"),
                         (commandExecuted, "command.executed"),
                         (commandSucceeded, "command.succeeded"),
                         (commandFailed, "command.failed"),
                         (fileRead, "file.read"),
                         (fileModified, "file.modified"),
                         (retryPerformed, "retry.performed"),
                         (verificationStarted, "verification.started"),
                         (verificationPassed, "verification.passed"),
                         (verificationFailed, "verification.failed"),
                         (warningRaised, "warning.raised"),
                         (testViewAppeared, "test.view_appeared"),
                         (testUserAction, "test.user_action"),
                         (testKivoAction, "test.kivo_action"),
                         (testHesitation, "test.hesitation"),
                         (testStepCompleted, "test.step_completed"),
                         (runCompleted, "run.completed"));

// Severity is separate from the event type: `warning` here and "warning.raised" above are
// different values in different enums, and this header ties neither to the other.
SUPPORT_JSON_STRING_ENUM(KivoReplayEventSeverity, (info, "info"), (warning, "warning"), (error, "error"));

}  // namespace kivo
