/*
 * Drives the resolver with small hand-built aggregates and checks both halves of its work. A table
 * covers the posture, next action, count and meaningful flag for each stage, including statuses
 * that fall through to the next one. Separate tests follow the shared values through their
 * sources, the saturation of the approval count, and the replacement of the active run. The last
 * test covers the record itself, where construction and decoding treat a negative count
 * differently. The builders stagger their dates, so a check on `updatedAt` also shows which source
 * supplied it.
 */
#include "KivoProtocol/autonomy/now_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;

// A fixed base time. The offsets are 10 seconds for the task's update, 20 for the run's start, and
// 1 and 2 for the job's creation and update.
const Date kT0 = Date::fromTimeIntervalSinceReferenceDate(790'000'000);

// No hint, step, receipt or continuity is set, and approval is not required. A case therefore
// tests only its status until it adds something.
KivoAutonomyTaskSummary task(KivoAutonomyTaskStatus status) {
  KivoAutonomyTaskSummary t;
  t.id = "task-1";
  t.title = "Fix the build";
  t.sourceSurface = KivoAutonomySurface::mac;
  t.status = status;
  t.verificationState = KivoAutonomyVerificationState::pending;
  t.approvalState = KivoAutonomyApprovalState::notRequired;
  t.createdAt = kT0;
  t.updatedAt = kT0.addingTimeInterval(10);
  return t;
}

// Has an id but no task id, texts or finish time, so a failed run built here gives the resolver
// nothing to recover with.
KivoReplayRunSummary run(KivoReplayRunStatus status) {
  KivoReplayRunSummary r;
  r.id = "run-1";
  r.title = "Build run";
  r.mode = KivoReplayRunMode::cli;
  r.status = status;
  r.startedAt = kT0.addingTimeInterval(20);
  return r;
}

// The goal is filled but the summary, result and resume fields are not. A partial job therefore
// has a detail and yet falls back to the fixed next action.
KivoAutonomyJobSummary job(KivoAutonomyJobStatus status) {
  KivoAutonomyJobSummary j;
  j.id = "job-1";
  j.title = "Nightly";
  j.goal = "Keep main green";
  j.status = status;
  j.createdAt = kT0.addingTimeInterval(1);
  j.updatedAt = kT0.addingTimeInterval(2);
  return j;
}

// The date is a parameter because it is the one approval field that reaches the projection.
KivoAutonomyApprovalSummary approval(Date createdAt) {
  KivoAutonomyApprovalSummary a;
  a.id = "approval-1";
  a.title = "Push";
  a.createdAt = createdAt;
  return a;
}

// Defaults to no external approvals and no override, so most tests pass only a state.
KivoNowSemanticProjection resolve(const KivoAutonomyState& state, std::int64_t external = 0,
                                  const std::optional<KivoReplayRunSummary>& override = std::nullopt) {
  return KivoNowSemanticResolver::resolve(state, external, override);
}

TEST(KivoNowSemanticResolver, DecidesByStageInOrder) {
  // Each row starts from an empty state, which `setup` changes in place. Rows without a meaningful
  // result also expect the idle posture, no next action and a zero count.
  const struct {
    const char* name;
    std::function<void(KivoAutonomyState&)> setup;
    std::int64_t external;
    KivoNowPosture posture;
    std::optional<std::string> nextAction;
    std::int64_t approvals;
    bool meaningful;
  } cases[] = {
      {"nothing at all", [](auto&) {}, 0, KivoNowPosture::idle, std::nullopt, 0, false},
      {"two external approvals", [](auto&) {}, 2, KivoNowPosture::approval, "Review the pending approval.", 2, true},
      {"a negative external count is ignored", [](auto& s) { s.pendingApprovals = {approval(kT0)}; }, -5,
       KivoNowPosture::approval, "Review the pending approval.", 1, true},
      {"a task waiting for approval counts one",
       [](auto& s) {
         // Completed alone would not give approval, so the posture and the count of 1 can come
         // only from the pending approval state.
         s.currentTask = task(KivoAutonomyTaskStatus::completed);
         s.currentTask->approvalState = KivoAutonomyApprovalState::pending;
       },
       0, KivoNowPosture::approval, "Review the pending approval.", 1, true},
      {"a queued task", [](auto& s) { s.currentTask = task(KivoAutonomyTaskStatus::understanding); }, 0,
       KivoNowPosture::planning, "Open Work to follow the plan.", 0, true},
      {"a running task", [](auto& s) { s.currentTask = task(KivoAutonomyTaskStatus::running); }, 0,
       KivoNowPosture::acting, "Open Work to follow the active step.", 0, true},
      {"a recommendation without hints", [](auto& s) { s.currentTask = task(KivoAutonomyTaskStatus::recommendation); },
       0, KivoNowPosture::handoffReady, std::nullopt, 0, true},
      {"a partial task's hint",
       [](auto& s) {
         s.currentTask = task(KivoAutonomyTaskStatus::partial);
         // The handoff hint is first in line but holds only white space, so it is passed over. The
         // continuation summary is then used with its outer space and line break removed.
         s.currentTask->handoffHint = "  \n";
         s.currentTask->continuationSummary = " Pick up at step 3\n";
       },
       0, KivoNowPosture::handoffReady, "Pick up at step 3", 0, true},
      {"a task awaiting approval", [](auto& s) { s.currentTask = task(KivoAutonomyTaskStatus::awaitingApproval); }, 0,
       KivoNowPosture::approval, "Review the pending approval.", 0, true},
      {"a verifying task", [](auto& s) { s.currentTask = task(KivoAutonomyTaskStatus::verifying); }, 0,
       KivoNowPosture::verifying, "Open Work to review verification.", 0, true},
      {"a blocked task with a hint",
       [](auto& s) {
         // The recommendation is enough to keep the blocked posture, yet the expected action is
         // the fixed recovery text, not "Grant access".
         s.currentTask = task(KivoAutonomyTaskStatus::blocked);
         s.currentTask->recommendation = "Grant access";
       },
       0, KivoNowPosture::blocked, "Continue from the recovery path.", 0, true},
      {"a blocked task without hints and a running run",
       [](auto& s) {
         // Without a hint the blocked task does not decide, so the run sets the posture.
         s.currentTask = task(KivoAutonomyTaskStatus::blocked);
         s.activeReplayRun = run(KivoReplayRunStatus::running);
       },
       0, KivoNowPosture::acting, "Open Work to follow the active step.", 0, true},
      {"a recovering task without hints", [](auto& s) { s.currentTask = task(KivoAutonomyTaskStatus::recovering); }, 0,
       KivoNowPosture::recovering, "Continue the recovery path in Work.", 0, true},
      {"a recovering task's hint",
       [](auto& s) {
         // Unlike a blocked task, a recovering one shows the hint itself as the next action.
         s.currentTask = task(KivoAutonomyTaskStatus::recovering);
         s.currentTask->handoffHint = "Retry the upload";
       },
       0, KivoNowPosture::recovering, "Retry the upload", 0, true},
      {"a completed task with its receipt",
       [](auto& s) {
         s.currentTask = task(KivoAutonomyTaskStatus::completed);
         // An empty id is still present, and the resolver tests presence only, so the task counts
         // as having a receipt. The next row leaves the id unset and ends up idle.
         s.currentTask->replayRunID = "";
       },
       0, KivoNowPosture::completed, "Open the exact receipt.", 0, true},
      {"a completed task without a receipt", [](auto& s) { s.currentTask = task(KivoAutonomyTaskStatus::completed); },
       0, KivoNowPosture::idle, std::nullopt, 0, false},
      {"a failed task with a hint",
       [](auto& s) {
         // Uses cancelled, which shares its branch with failed. The hint brings recovery but does
         // not appear as the action.
         s.currentTask = task(KivoAutonomyTaskStatus::cancelled);
         s.currentTask->continuationSummary = "Start over";
       },
       0, KivoNowPosture::recovering, "Continue from the recovery path.", 0, true},
      {"a failed task without hints, a failed run and a running job",
       [](auto& s) {
         // Passes through all the stages: the task has no hint, the run's suggestion is blank once
         // trimmed, and the running job finally decides.
         s.currentTask = task(KivoAutonomyTaskStatus::failed);
         s.activeReplayRun = run(KivoReplayRunStatus::failed);
         s.activeReplayRun->nextSuggestedAction = " ";
         s.currentJob = job(KivoAutonomyJobStatus::running);
       },
       0, KivoNowPosture::acting, "Open Work to follow the active job.", 0, true},
      {"a successful run", [](auto& s) { s.activeReplayRun = run(KivoReplayRunStatus::success); }, 0,
       KivoNowPosture::completed, "Open the exact receipt.", 0, true},
      {"a partial run without texts", [](auto& s) { s.activeReplayRun = run(KivoReplayRunStatus::partial); }, 0,
       KivoNowPosture::handoffReady, "Continue from the latest receipt.", 0, true},
      {"a partial run takes the detail",
       [](auto& s) {
         s.activeReplayRun = run(KivoReplayRunStatus::partial);
         // The summary reaches the next action by way of the shared detail, which has no task text
         // ahead of it here.
         s.activeReplayRun->finalResponseSummary = "Half done";
       },
       0, KivoNowPosture::handoffReady, "Half done", 0, true},
      {"a resumable cancelled run",
       [](auto& s) {
         s.activeReplayRun = run(KivoReplayRunStatus::cancelled);
         // The flag is enough on its own, since this run has no text to show.
         s.activeReplayRun->capsuleResumable = true;
       },
       0, KivoNowPosture::recovering, "Continue from the recovery path.", 0, true},
      {"a failed run alone", [](auto& s) { s.activeReplayRun = run(KivoReplayRunStatus::failed); }, 0,
       KivoNowPosture::idle, std::nullopt, 0, false},
      {"a planning job", [](auto& s) { s.currentJob = job(KivoAutonomyJobStatus::queued); }, 0,
       KivoNowPosture::planning, "Open Work to follow the plan.", 0, true},
      {"a job waiting for approval", [](auto& s) { s.currentJob = job(KivoAutonomyJobStatus::waitingApproval); }, 0,
       KivoNowPosture::approval, "Review the pending approval.", 0, true},
      {"a verifying job", [](auto& s) { s.currentJob = job(KivoAutonomyJobStatus::verifying); }, 0,
       KivoNowPosture::verifying, "Open Work to review verification.", 0, true},
      {"a partial job", [](auto& s) { s.currentJob = job(KivoAutonomyJobStatus::partial); }, 0,
       KivoNowPosture::handoffReady, "Continue from the latest receipt.", 0, true},
      {"a partial job's result",
       [](auto& s) {
         s.currentJob = job(KivoAutonomyJobStatus::partial);
         // The result is the only one of the three texts set, so it replaces the fixed receipt
         // text.
         s.currentJob->result = "3 of 5 done";
       },
       0, KivoNowPosture::handoffReady, "3 of 5 done", 0, true},
      {"a completed job with a row's receipt",
       [](auto& s) {
         s.currentJob = job(KivoAutonomyJobStatus::completed);
         // The first row's empty receipt must be skipped. The second row's "run-9" then lets the
         // completed job decide.
         s.currentJob->tasks = {
             {.id = "row-1", .title = "a", .status = KivoAutonomyTaskStatus::completed, .replayRunID = ""},
             {.id = "row-2", .title = "b", .status = KivoAutonomyTaskStatus::completed, .replayRunID = "run-9"}};
       },
       0, KivoNowPosture::completed, "Open the exact receipt.", 0, true},
      {"a completed job without receipts", [](auto& s) { s.currentJob = job(KivoAutonomyJobStatus::completed); }, 0,
       KivoNowPosture::idle, std::nullopt, 0, false},
      {"a failed job to resume",
       [](auto& s) {
         s.currentJob = job(KivoAutonomyJobStatus::failed);
         // A resume title alone makes a failed job recoverable. The next row removes it and falls
         // to idle.
         s.currentJob->resumeTaskTitle = "Rerun tests";
       },
       0, KivoNowPosture::recovering, "Continue from the recovery path.", 0, true},
      {"a failed job alone", [](auto& s) { s.currentJob = job(KivoAutonomyJobStatus::failed); }, 0,
       KivoNowPosture::idle, std::nullopt, 0, false},
      {"a cancelled job alone", [](auto& s) { s.currentJob = job(KivoAutonomyJobStatus::cancelled); }, 0,
       KivoNowPosture::idle, std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    KivoAutonomyState state;
    // The state is new for each row, so no row can depend on an earlier one.
    c.setup(state);
    const KivoNowSemanticProjection p = resolve(state, c.external);
    EXPECT_EQ(p.posture, c.posture) << c.name;
    EXPECT_EQ(p.nextAction, c.nextAction) << c.name;
    EXPECT_EQ(p.approvalCount, c.approvals) << c.name;
    EXPECT_EQ(p.isMeaningful, c.meaningful) << c.name;
    // Compares the whole record, which catches any shared value left behind when no stage decides.
    if (!c.meaningful) {
      EXPECT_EQ(p, KivoNowSemanticProjection{}) << c.name;
    }
  }
}

// With no task, run or job, the detail is the fixed text and the verification is unavailable, not
// the `unknown` of an empty projection. An external count carries no date, so `updatedAt` stays
// empty.
TEST(KivoNowSemanticResolver, ApprovalsAloneShowTheFixedDetail) {
  const KivoNowSemanticProjection p = resolve(KivoAutonomyState{}, 2);
  EXPECT_EQ(p.detail, "Review the next bounded step before Kivo continues.");
  EXPECT_EQ(p.verification, KivoNowVerification::unavailable);
  EXPECT_FALSE(p.taskID || p.updatedAt);
  // The sum saturates instead of wrapping.
  KivoAutonomyState listed;
  listed.pendingApprovals = {approval(kT0), approval(kT0.addingTimeInterval(30))};
  const auto max = std::numeric_limits<std::int64_t>::max();
  // Two approvals are listed, so the room left is max - 2. An external max exceeds it and is
  // capped, max - 2 fits exactly and gives max, and max - 3 gives max - 1, which shows that the
  // cap does not start early.
  EXPECT_EQ(resolve(listed, max).approvalCount, max);
  EXPECT_EQ(resolve(listed, max - 2).approvalCount, max);
  EXPECT_EQ(resolve(listed, max - 3).approvalCount, max - 1);
  // The later of the two creation dates wins, 30 seconds after the base.
  EXPECT_EQ(resolve(listed, 0).updatedAt, kT0.addingTimeInterval(30));
}

// Changes one state step by step, so each later block inherits the fields set before it.
TEST(KivoNowSemanticResolver, SharedValuesComeFromTaskThenRunThenJob) {
  KivoAutonomyState state;
  // Blocked without a hint, so the run decides the posture while most shared values still come
  // from the task.
  state.currentTask = task(KivoAutonomyTaskStatus::blocked);
  state.activeReplayRun = run(KivoReplayRunStatus::running);
  state.activeReplayRun->taskID = "task-from-run";
  state.activeReplayRun->finishedAt = kT0.addingTimeInterval(99);
  state.currentTask->currentStepTitle = "Step 2";
  state.currentTask->currentStepIndex = 2;
  state.currentTask->totalStepCount = 5;
  // A summary counts as detail but not as a hint, so the task remains undecided.
  state.currentTask->summary = "Blocked on a key";
  // This continuity names a workspace and an execution surface but no run or originating surface.
  // The receipt therefore falls back to the run's id, and the originating surface to the task's
  // source surface.
  state.currentTask->continuity = KivoContinuityIdentity{};
  state.currentTask->continuity->workspaceID = "ws-from-task";
  state.currentTask->continuity->executionSurface = KivoAutonomySurface::cli;
  state.currentTask->verificationState = KivoAutonomyVerificationState::hardFailure;
  KivoNowSemanticProjection p = resolve(state);
  EXPECT_EQ(p.taskID, "task-1");
  EXPECT_EQ(p.title, "Fix the build");
  EXPECT_EQ(p.currentStepTitle, std::nullopt);  // blocked is no step status
  EXPECT_EQ(p.currentStepIndex, std::nullopt);
  // The total survives although the title and index are dropped.
  EXPECT_EQ(p.totalStepCount, 5);
  EXPECT_EQ(p.detail, "Blocked on a key");
  EXPECT_EQ(p.workspaceID, "ws-from-task");
  EXPECT_EQ(p.workspaceLabel, std::nullopt);
  EXPECT_EQ(p.verification, KivoNowVerification::failed);
  EXPECT_EQ(p.receiptID, "run-1");
  EXPECT_EQ(p.originatingSurface, KivoAutonomySurface::mac);
  EXPECT_EQ(p.executionSurface, KivoAutonomySurface::cli);
  // The run's finish at 99 seconds beats its start at 20 and the task's update at 10.
  EXPECT_EQ(p.updatedAt, kT0.addingTimeInterval(99));

  // Running is a step status, so the title and index set earlier now appear.
  state.currentTask->status = KivoAutonomyTaskStatus::running;
  state.currentTask->recommendation = "Use the cache";
  state.currentTask->continuationSummary = "Continue at 3";
  state.currentTask->continuity->replayRunID = "run-continuity";
  p = resolve(state);
  EXPECT_EQ(p.currentStepTitle, "Step 2");
  EXPECT_EQ(p.currentStepIndex, 2);
  // Both texts are set, and outside recommendation status the continuation summary is preferred.
  EXPECT_EQ(p.detail, "Continue at 3");
  // The continuity's id now takes precedence over "run-1", although the run is still active.
  EXPECT_EQ(p.receiptID, "run-continuity");
  // The status change alone swaps the preference between the two texts.
  state.currentTask->status = KivoAutonomyTaskStatus::recommendation;
  EXPECT_EQ(resolve(state).detail, "Use the cache");

  // A job alone: its resume title names the task and, while the job is live, the step.
  KivoAutonomyState jobOnly;
  jobOnly.currentJob = job(KivoAutonomyJobStatus::running);
  jobOnly.currentJob->resumeTaskTitle = "Rerun tests";
  // The first row has an empty task id, so the search must go on to "t-2". No `resumeTaskID` is
  // set, as it would be used before the rows.
  jobOnly.currentJob->tasks = {{.id = "r", .title = "t", .status = KivoAutonomyTaskStatus::running, .taskId = ""},
                               {.id = "s", .title = "u", .status = KivoAutonomyTaskStatus::running, .taskId = "t-2"}};
  p = resolve(jobOnly);
  EXPECT_EQ(p.title, "Rerun tests");
  EXPECT_EQ(p.currentStepTitle, "Rerun tests");
  EXPECT_EQ(p.taskID, "t-2");
  // The goal is the last candidate. The resume title is not among them, so it shows up as title
  // and step but not as detail.
  EXPECT_EQ(p.detail, "Keep main green");
  EXPECT_EQ(p.updatedAt, kT0.addingTimeInterval(2));
  // Partial is not a live status, so the resume title is no longer shown as the step.
  jobOnly.currentJob->status = KivoAutonomyJobStatus::partial;
  EXPECT_EQ(resolve(jobOnly).currentStepTitle, std::nullopt);

  // A workspace in the aggregate wins over the task's continuity.
  state.workspace = KivoWorkspaceState{};
  // The task still carries "ws-from-task", so the new id proves the order of preference. The label
  // has no source but this workspace.
  state.workspace->workspaceId = "ws-1";
  state.workspace->repoName = "korvane";
  p = resolve(state);
  EXPECT_EQ(p.workspaceID, "ws-1");
  EXPECT_EQ(p.workspaceLabel, "korvane");
}

// The two runs differ in status, title, id and start time, so any value still read from the
// aggregate's run would show up in a check.
TEST(KivoNowSemanticResolver, TheOverrideReplacesTheActiveRunEverywhere) {
  KivoAutonomyState state;
  state.activeReplayRun = run(KivoReplayRunStatus::success);
  KivoReplayRunSummary other = run(KivoReplayRunStatus::partial);
  other.id = "run-2";
  other.title = "Other run";
  other.verificationStatus = KivoReplayVerificationStatus::passed;
  other.nextSuggestedAction = "Check the diff";
  other.startedAt = kT0.addingTimeInterval(500);
  const KivoNowSemanticProjection p = resolve(state, 0, other);
  EXPECT_EQ(p.posture, KivoNowPosture::handoffReady);
  // The partial run takes its next action from the detail, which here is the override's own
  // suggestion.
  EXPECT_EQ(p.nextAction, "Check the diff");
  EXPECT_EQ(p.title, "Other run");
  EXPECT_EQ(p.receiptID, "run-2");
  EXPECT_EQ(p.verification, KivoNowVerification::verified);
  // The override starts at 500 seconds. The replaced run's date plays no part in the maximum.
  EXPECT_EQ(p.updatedAt, kT0.addingTimeInterval(500));
}

TEST(KivoNowSemanticProjectionCoding, ConstructionClampsTheCountAndDecodingKeepsIt) {
  // The argument of -3 is the count. Both surfaces and several optionals are mixed present and
  // absent, so the round trip below covers both forms.
  const KivoNowSemanticProjection built(true, KivoNowPosture::acting, "t", std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, -3, std::nullopt, std::nullopt,
                                        KivoNowVerification::pending, std::nullopt, KivoAutonomySurface::hub,
                                        std::nullopt, "Go", kT0);
  EXPECT_EQ(built.approvalCount, 0);
  EXPECT_EQ(support::json::decode<KivoNowSemanticProjection>(support::json::encode(built)), built);
  // Only the four required keys are given. Decoding keeps -3, so a reader of stored records cannot
  // rely on the constructor's clamp.
  const auto decoded = support::json::decode<KivoNowSemanticProjection>(
      R"({"isMeaningful":false,"posture":"waiting_for_user","approvalCount":-3,"verification":"unknown"})");
  EXPECT_EQ(decoded.approvalCount, -3);
  EXPECT_EQ(decoded.posture, KivoNowPosture::waitingForUser);
  // The field's default of 0 does not stand in for a missing key: leaving out `approvalCount` is
  // an error that names it.
  EXPECT_TRUE(failsToDecode<KivoNowSemanticProjection>(std::string_view(R"({"isMeaningful":true,"posture":"idle",)"
                                                                        R"("verification":"unknown"})"),
                                                       support::json::DecodingErrorKind::keyNotFound, "approvalCount"));
}

}  // namespace
}  // namespace kivo
