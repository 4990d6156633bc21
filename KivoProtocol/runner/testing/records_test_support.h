// For tests only: sample execution records with every field set (lease, receipt, journal, plan),
// built for a given plan so that tests can make journals that do or do not belong to it.
#pragma once

#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/runner/action_plan.h"
#include "KivoProtocol/runner/execution_journal.h"
#include "KivoProtocol/runner/runner_lease.h"

namespace kivo::runner::testing {

using kivo::testing::failsToDecode;
using kivo::testing::fromValue;
using kivo::testing::replacing;
using kivo::testing::toValue;
using kivo::testing::uuid;
using kivo::testing::without;
using support::json::DecodingErrorKind;
using support::json::Value;

// The default for the builders that take a plan, so calls made without an argument give records
// that agree: sampleJournal() and samplePlan() both carry this ID and therefore match. Change it
// freely, but keep it different from kOtherPlanID, or tests of a foreign plan would compare a plan
// with itself.
inline const support::Uuid kPlanID = uuid("0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8");
// No builder falls back to this one; a test passes it by hand. For example,
// sampleJournal(kOtherPlanID) set beside samplePlan() gives a journal whose plan ID differs from
// the plan's.
inline const support::Uuid kOtherPlanID = uuid("9E8D7C6B-5A49-4837-A625-140F1E2D3C4B");

// Takes fractions as well as whole seconds. The fractions used in these samples (.25, .5 and .75)
// are exact in binary, so a date can be compared for equality without a rounding allowance; a
// value such as .1 would lose that.
inline support::Date at(double secondsSince2001) {
  return support::Date::fromTimeIntervalSinceReferenceDate(secondsSince2001);
}

// Varies with the plan alone; the other values are fixed, so two calls with the same ID give equal
// contents. The lease ID, generation 3 and revision 12 are written out again in sampleReceipt, and
// must be changed in both places for the receipt to go on naming this lease.
inline RunnerLeaseRecord sampleLease(const support::Uuid& planID = kPlanID) {
  // Designated initialisers have to follow the order in which the struct declares its fields. A
  // field left out generally takes its default without an error, so one added to the record needs
  // a value here too. The four digests repeat different digits, '1' to '4', so that a mix-up
  // between them shows in a comparison. The dates are distinct for the same reason: the request at
  // 10.5 s after the start, its observation at 11, cleanup at 12, the update at 12.25, the cleanup
  // deadline at 40 and the end at 50.
  return {.schemaVersion = 1,
          .planID = planID,
          .leaseID = uuid("55555555-6666-4777-8888-999999999999"),
          .generation = 3,
          .revision = 12,
          .cancellationID = uuid("66666666-7777-4888-9999-AAAAAAAAAAAA"),
          .planDigest = std::string(64, '1'),
          .authorizationDigest = std::string(64, '2'),
          .state = RunnerLeaseState::running,
          .currentStepIndex = 2,
          .currentCommandID = "git-status",
          .currentCommandDigest = std::string(64, '3'),
          .helper = RunnerHelperIdentity{.helperInstanceID = uuid("77777777-8888-4999-AAAA-BBBBBBBBBBBB"),
                                         .bundleID = "com.velmora.korvane.brannic",
                                         .bundleRevision = "42",
                                         .pid = 4242,
                                         .startTimeSeconds = 1'733'000'000,
                                         .startTimeMicroseconds = 250'000,
                                         .launchNonceDigest = std::string(64, '4'),
                                         .directChild = true},
          .cancellation = {.requested = true,
                           .requestSequence = 5,
                           .requestedAt = at(754'000'010.5),
                           .requestedBy = RunnerCancellationRequester::kivoHub,
                           .observedAt = at(754'000'011),
                           .durability = RunnerCancellationDurability::durable},
          .cleanup = {.state = RunnerCleanupState::cooperative,
                      .deadline = at(754'000'040),
                      .observedAt = at(754'000'012),
                      .reasonCode = "user_cancelled"},
          .effect = {.state = RunnerEffectState::dispatched,
                     .verification = "exit status observed",
                     .evidenceID = "evidence-1"},
          .lastEventSequence = 9,
          .startedAt = at(754'000'000),
          .updatedAt = at(754'000'012.25),
          .terminalAt = at(754'000'050),
          .retentionClass = RunnerLeaseRetentionClass::active};
}

// Describes the cancellation of the lease that sampleLease builds, when both get the same plan ID.
// The two functions share no constant, so the match rests on equal literals.
inline RunnerCancellationReceipt sampleReceipt(const support::Uuid& planID = kPlanID) {
  // The lease ID, generation and revision repeat those of sampleLease. The enum fields are set
  // apart from the lease's own: here leaseState is cancelRequested, while the sample lease is
  // running, so a test that needs the two states equal has to set one of them itself.
  return {.planID = planID,
          .leaseID = uuid("55555555-6666-4777-8888-999999999999"),
          .generation = 3,
          .revision = 12,
          .accepted = RunnerCancellationAcceptance::durable,
          .leaseState = RunnerLeaseState::cancelRequested,
          .underlyingWork = RunnerCancellationUnderlyingWork::running,
          .cleanup = RunnerCancellationCleanup::observed,
          .effect = RunnerCancellationEffect::partial,
          .retry = RunnerCancellationRetry::blockedUntilReconciled,
          .nextAction = "Wait for the runner to stop, then reconcile the workspace."};
}

// Takes no plan ID, as none of the fields set here holds one; the same evidence therefore fits a
// journal of whichever plan, and cannot be what makes a journal foreign.
inline ActionEffectEvidence sampleEvidence() {
  // The exit code is negative so that the sign has to survive encoding and decoding. The nested
  // run summary has its own verification state and summary, with texts unlike the outer ones ("ok"
  // against "Hash matched."), so reading the wrong level is noticed. Its update, 20 s after the
  // journal's start, falls within the journal's 60 s.
  return {.effect = kivo::KivoActionEffect::localReversibleChange,
          .outcome = ActionEffectEvidenceOutcome::completed,
          .source = "runner",
          .processExitCode = -1,
          .independentlyVerified = true,
          .verificationAuthority = ActionEffectVerificationAuthority::korvaneVerifier,
          .verifierID = "verifier-1",
          .verificationSummary = "Hash matched.",
          .runSpace = kivo::KivoRunSpaceSummary{.runID = "run-1",
                                                .taskID = "task-1",
                                                .workspaceID = "ws-1",
                                                .sandboxID = "sb-1",
                                                .environmentID = "env-1",
                                                .environmentHash = std::string(64, 'e'),
                                                .taskRoot = "/tmp/task",
                                                .command = "make",
                                                .phase = kivo::KivoRunSpacePhase::passed,
                                                .verificationState = "passed",
                                                .verificationSummary = "ok",
                                                .receiptID = "receipt-1",
                                                .cancellationHandleID = "cancel-1",
                                                .updatedAt = at(754'000'020)}};
}

// A journal of two steps: a workspace mutation with its response and a plain step.
inline ExecutionJournal sampleJournal(const support::Uuid& planID = kPlanID) {
  // The step's optional fields are filled, including the two nested records. The response is built
  // from the same planID as the journal; with a fixed ID there, a journal made for another plan
  // would hold a response that contradicts it. stepIndex 0 is also the step's position in
  // stepResults, and the step lasts 1.5 s, from 1 to 2.5.
  ActionStepExecutionResult mutation{.id = uuid("88888888-9999-4AAA-BBBB-CCCCCCCCCCCC"),
                                     .stepIndex = 0,
                                     .stableStepID = "step-1",
                                     .toolName = "workspace.replace",
                                     .stepSummary = "Replace main.txt",
                                     .status = ActionStepExecutionStatus::success,
                                     .message = "Replaced.",
                                     .outputPreview = "17 bytes",
                                     .verificationState = "passed",
                                     .verificationSummary = "Hash matched.",
                                     .effectEvidence = sampleEvidence(),
                                     .workspaceMutationResponse = kivo::testing::sampleResponse(planID),
                                     .startedAt = at(754'000'001),
                                     .endedAt = at(754'000'002.5)};
  // The counterpart of the step above: the seven optionals set there are empty here, so one
  // journal covers both the present and the absent form of each. They are spelled out as nullopt
  // to show that the absence is meant. Start and end are equal, which gives a step of zero length.
  ActionStepExecutionResult plain{.id = uuid("99999999-AAAA-4BBB-8CCC-DDDDDDDDDDDD"),
                                  .stepIndex = 1,
                                  .stableStepID = std::nullopt,
                                  .toolName = std::nullopt,
                                  .stepSummary = "Open the app",
                                  .status = ActionStepExecutionStatus::skipped,
                                  .message = "Skipped after cancellation.",
                                  .outputPreview = std::nullopt,
                                  .verificationState = std::nullopt,
                                  .verificationSummary = std::nullopt,
                                  .effectEvidence = std::nullopt,
                                  .workspaceMutationResponse = std::nullopt,
                                  .startedAt = at(754'000'003),
                                  .endedAt = at(754'000'003)};
  // The plan ID reaches four places: the journal itself, the mutation's response, the lease and
  // the receipt. They agree on return, so a test of a partial mismatch should build the journal
  // first and then overwrite one of them. The steps are listed in the order of their stepIndex
  // values, 0 then 1; swapping them would break that agreement. The timeout of 300.5 has a
  // fraction, which a conversion to whole seconds would lose.
  return {.planID = planID,
          .startedAt = at(754'000'000),
          .endedAt = at(754'000'060),
          .status = "cancelled",
          .stepResults = {mutation, plain},
          .rollbackSummary = "Restore main.txt from the snapshot.",
          .timeoutSeconds = 300.5,
          .replayRunID = "replay-1",
          .approvalSource = "chat",
          .runnerLease = sampleLease(planID),
          .runnerCancellationReceipt = sampleReceipt(planID)};
}

// A plan holding one step of each of the nine kinds, a rollback plan and one preflight check.
inline ActionPlan samplePlan(const support::Uuid& planID = kPlanID) {
  // Five of the steps below use this URL: reveal, read, write, move (as its source) and delete.
  // The first affected resource repeats the same text as a literal, so a new path has to be
  // entered there as well. The order of the steps matters too, because the rollback plan picks one
  // by index. The shortcut's input includes the byte 255, which cannot occur in UTF-8, so it has
  // to be carried as bytes and not as text.
  const ActionURL file{"file:///Users/kim/Projects/demo/notes.txt"};
  std::vector<AnyActionStep> steps = {
      {OpenApplicationStep{.bundleID = "com.apple.TextEdit",
                           .authorizationGrantID = uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")}},
      {RevealInFinderStep{.fileURL = file}},
      {ReadFileStep{.fileURL = file, .maxBytes = 4096}},
      {WriteFileStep{.fileURL = file, .contents = support::Bytes::fromString("new text"), .createIfMissing = true}},
      {MoveFileStep{.from = file, .to = ActionURL{"file:///Users/kim/Projects/demo/old.txt"}, .overwrite = false}},
      {DeleteFileStep{.fileURL = file}},
      {RunShortcutStep{.name = "Resize Images", .input = support::Bytes{0, 1, 2, 255}}},
      {RunTerminalCommandStep{.commandID = "git-status",
                              .arguments = {"--short", "--branch"},
                              .workingDirectory = ActionURL{"file:///Users/kim/Projects/demo/"},
                              .timeoutSeconds = 30,
                              .dryRun = true}},
      {ExecuteRegisteredToolStep{.toolName = "calendar.create",
                                 .toolInput = {{"title", "Review"}, {"when", "tomorrow"}},
                                 .stepRisk = RiskLevel::medium,
                                 .capabilityID = CapabilityID{"calendar.write"},
                                 .resourceRefs = {ResourceRef{ResourceRefKind::url, "https://example.com/a"}},
                                 .summary = "Create a calendar event"}},
  };
  // The steps are copied, not moved, into the plan: initialisers run in the order written, and the
  // rollback plan still reads steps[4] afterwards, which a move would have left without elements.
  // Counting from 0, index 4 is the MoveFileStep; a step inserted before it would silently change
  // what the rollback holds.
  return {.id = planID,
          .createdAt = at(754'000'000.75),
          .summary = "Tidy the demo project",
          .originalIntent = "clean up my notes",
          .risk = RiskLevel::high,
          .steps = steps,
          .affectedResources = {ResourceRef{ResourceRefKind::fileURL, "file:///Users/kim/Projects/demo/notes.txt"},
                                ResourceRef{ResourceRefKind::repo, ""}},
          .rollbackPlan = RollbackPlan{.steps = {steps[4]}, .summary = "Move the file back."},
          .preflight = {PreflightCheck{.id = uuid("BBBBBBBB-CCCC-4DDD-8EEE-FFFFFFFFFFFF"),
                                       .kind = ActionBlockerKind::missingScope,
                                       .title = "Workspace access",
                                       .detail = "Grant access to the demo folder.",
                                       .required = true,
                                       .nextStep = "Open Access & Safety."}}};
}

}  // namespace kivo::runner::testing
