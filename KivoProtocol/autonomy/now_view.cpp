/*
 * Turns the autonomy aggregate into the Now record in two passes. The first counts approvals and
 * fills the values that do not depend on the outcome, each with its own order of preference among
 * task, run and job. The second picks a posture and next action: a positive count settles it at
 * once, otherwise the task, run and job helpers are tried in turn, and nullopt from one hands the
 * decision to the next. Because the shared values are filled beforehand, a posture decided by the
 * run or job can sit beside the task's title and detail.
 */
#include "KivoProtocol/autonomy/now_view.h"

#include <initializer_list>
#include <limits>
#include <utility>

#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace kivo {

namespace {

using Text = std::optional<std::string>;
using TaskStatus = KivoAutonomyTaskStatus;
using JobStatus = KivoAutonomyJobStatus;
using RunStatus = KivoReplayRunStatus;

// Fixed user-facing texts for `nextAction`, except kReviewNextStep, which fills an empty `detail`.
// The tests compare them word for word.
constexpr const char* kReviewApproval = "Review the pending approval.";
constexpr const char* kReviewNextStep = "Review the next bounded step before Kivo continues.";
constexpr const char* kFollowPlan = "Open Work to follow the plan.";
constexpr const char* kFollowStep = "Open Work to follow the active step.";
constexpr const char* kFollowJob = "Open Work to follow the active job.";
constexpr const char* kReviewVerification = "Open Work to review verification.";
constexpr const char* kRecoveryPath = "Continue from the recovery path.";
constexpr const char* kRecoveryInWork = "Continue the recovery path in Work.";
constexpr const char* kOpenReceipt = "Open the exact receipt.";
constexpr const char* kLatestReceipt = "Continue from the latest receipt.";

// The first candidate that is present and not empty once trimmed of white space and line
// breaks, trimmed.
Text firstUsable(std::initializer_list<const Text*> candidates) {
  for (const Text* candidate : candidates) {
    // Null pointers are allowed so that callers can list fields of a task, run or job that may not
    // exist.
    if (candidate == nullptr || !*candidate) continue;
    const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(**candidate);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// Result is never negative: it starts from a list size and only grows. A positive result makes the
// resolver skip every status-based stage.
std::int64_t approvalCount(const KivoAutonomyState& state, const KivoAutonomyTaskSummary* task,
                           std::int64_t externalApprovalCount) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const auto listed = state.pendingApprovals.size();
  std::int64_t count = listed > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(listed);
  // Compares against the room left, since adding first could overflow. With 2 listed and an
  // external count of max - 2, the room is exactly max - 2, so the sum is max; one more external
  // approval takes the capped branch.
  if (externalApprovalCount > 0) count = externalApprovalCount > kMax - count ? kMax : count + externalApprovalCount;
  // The task's own pending approval raises a zero count to 1 but adds nothing to a larger one,
  // because it may already be among those counted.
  if (task != nullptr && task->approvalState == KivoAutonomyApprovalState::pending && count < 1) count = 1;
  return count;
}

// Statuses during which the task's step title is shown. For the others, such as blocked or
// completed, the title and index are dropped.
bool isStepStatus(TaskStatus status) {
  switch (status) {
    case TaskStatus::queued:
    case TaskStatus::understanding:
    case TaskStatus::planning:
    case TaskStatus::ready:
    case TaskStatus::running:
    case TaskStatus::awaitingApproval:
    case TaskStatus::verifying: return true;
    default: return false;
  }
}

// Statuses during which a job's resume title doubles as the current step.
bool isLiveJobStatus(JobStatus status) {
  switch (status) {
    case JobStatus::queued:
    case JobStatus::planning:
    case JobStatus::running:
    case JobStatus::waitingApproval:
    case JobStatus::verifying: return true;
    default: return false;
  }
}

KivoNowVerification verificationOf(KivoAutonomyVerificationState state) {
  switch (state) {
    case KivoAutonomyVerificationState::pending: return KivoNowVerification::pending;
    case KivoAutonomyVerificationState::success: return KivoNowVerification::verified;
    case KivoAutonomyVerificationState::retryableFailure:
    case KivoAutonomyVerificationState::hardFailure: return KivoNowVerification::failed;
    // A skipped check is reported as unavailable, not as verified or failed.
    case KivoAutonomyVerificationState::skipped: return KivoNowVerification::unavailable;
  }
  return KivoNowVerification::unavailable;
}

KivoNowVerification verificationOf(const std::optional<KivoReplayVerificationStatus>& status) {
  if (!status) return KivoNowVerification::unavailable;
  switch (*status) {
    case KivoReplayVerificationStatus::pending: return KivoNowVerification::pending;
    case KivoReplayVerificationStatus::passed: return KivoNowVerification::verified;
    case KivoReplayVerificationStatus::failed: return KivoNowVerification::failed;
    case KivoReplayVerificationStatus::unavailable: return KivoNowVerification::unavailable;
  }
  return KivoNowVerification::unavailable;
}

// The values every built projection shares (its posture and next action aside).
KivoNowSemanticProjection sharedValues(const KivoAutonomyState& state, const KivoAutonomyTaskSummary* task,
                                       const KivoAutonomyJobSummary* job, const KivoReplayRunSummary* run,
                                       std::int64_t count) {
  KivoNowSemanticProjection p;
  p.isMeaningful = true;
  p.approvalCount = count;

  // A run without a task id does not end the search: the job is asked next. Rows with an empty id
  // are passed over, but a present `resumeTaskID` is taken even when empty.
  if (task != nullptr) {
    p.taskID = task->id;
  } else if (run != nullptr && run->taskID) {
    p.taskID = run->taskID;
  } else if (job != nullptr) {
    if (job->resumeTaskID) {
      p.taskID = job->resumeTaskID;
    } else {
      for (const auto& row : job->tasks) {
        if (row.taskId && !row.taskId->empty()) {
          p.taskID = row.taskId;
          break;
        }
      }
    }
  }

  // Unlike the task id, the title stops at the first source that exists, so a run hides the job's
  // title even when the job supplies the id.
  if (task != nullptr) {
    p.title = task->title;
  } else if (run != nullptr) {
    p.title = run->title;
  } else if (job != nullptr) {
    p.title = job->resumeTaskTitle ? *job->resumeTaskTitle : job->title;
  }

  if (task != nullptr) {
    if (isStepStatus(task->status)) p.currentStepTitle = task->currentStepTitle;
    // An index without its title would mean nothing to a reader, so it is copied only with one.
    // The total is kept in any status.
    if (p.currentStepTitle) p.currentStepIndex = task->currentStepIndex;
    p.totalStepCount = task->totalStepCount;
  } else if (job != nullptr && isLiveJobStatus(job->status)) {
    p.currentStepTitle = job->resumeTaskTitle;
  }

  // A task in recommendation status leads with its recommendation, any other task with its
  // continuation summary. The remaining candidates keep one order, from the task's texts through
  // the run's to the job's, ending at the job's goal.
  const bool recommending = task != nullptr && task->status == TaskStatus::recommendation;
  const Text* first = task == nullptr ? nullptr : recommending ? &task->recommendation : &task->continuationSummary;
  const Text* second = task == nullptr ? nullptr : recommending ? &task->continuationSummary : &task->recommendation;
  // Wraps the goal in an optional because firstUsable takes pointers to optionals. It must be a
  // named local so that its address stays valid during the call.
  const Text jobGoal = job == nullptr ? Text() : Text(job->goal);
  p.detail = firstUsable({first, second, task ? &task->proofSummary : nullptr, task ? &task->summary : nullptr,
                          task ? &task->handoffHint : nullptr, run ? &run->nextSuggestedAction : nullptr,
                          run ? &run->finalResponseSummary : nullptr, job ? &job->resumeSummary : nullptr,
                          job ? &job->result : nullptr, job ? &job->summary : nullptr, job ? &jobGoal : nullptr});

  // The id and label come from the same workspace. The task's continuity can supply an id only, so
  // the label then stays empty.
  if (state.workspace) {
    p.workspaceID = state.workspace->workspaceId;
    p.workspaceLabel = state.workspace->repoName;
  } else if (task != nullptr && task->continuity) {
    p.workspaceID = task->continuity->workspaceID;
  }

  // The first existing source decides alone. A task that is still pending hides a run that has
  // passed.
  if (task != nullptr) {
    p.verification = verificationOf(task->verificationState);
  } else if (run != nullptr) {
    p.verification = verificationOf(run->verificationStatus);
  } else {
    p.verification = KivoNowVerification::unavailable;
  }

  // The continuity's run id is preferred over the task's own. Only presence is checked here, so an
  // empty string counts as a receipt and stops the fallback below, whereas job rows with an empty
  // id are skipped.
  if (task != nullptr) {
    if (task->continuity && task->continuity->replayRunID) {
      p.receiptID = task->continuity->replayRunID;
    } else {
      p.receiptID = task->replayRunID;
    }
  }
  if (!p.receiptID) {
    if (run != nullptr) {
      p.receiptID = run->id;
    } else if (job != nullptr) {
      for (const auto& row : job->tasks) {
        if (row.replayRunID && !row.replayRunID->empty()) {
          p.receiptID = row.replayRunID;
          break;
        }
      }
    }
  }

  // Surfaces come from the task alone, so a projection built from just a run or job has none.
  if (task != nullptr) {
    if (task->continuity && task->continuity->originatingSurface) {
      p.originatingSurface = task->continuity->originatingSurface;
    } else {
      p.originatingSurface = task->sourceSurface;
    }
    if (task->continuity) p.executionSurface = task->continuity->executionSurface;
  }

  // Keeps the latest date seen, so the order of the calls below does not matter. Every source
  // present contributes, not only the one that later decides the posture.
  const auto later = [&](const std::optional<support::Date>& date) {
    if (date && (!p.updatedAt || *date > *p.updatedAt)) p.updatedAt = date;
  };
  if (task != nullptr) later(task->updatedAt);
  if (run != nullptr) {
    later(run->finishedAt);
    later(run->startedAt);
  }
  if (job != nullptr) {
    later(job->updatedAt);
    later(job->createdAt);
  }
  for (const auto& approval : state.pendingApprovals) later(approval.createdAt);
  return p;
}

// Takes the projection by value, so each caller's shared values stay intact for a later stage.
KivoNowSemanticProjection decided(KivoNowSemanticProjection p, KivoNowPosture posture, Text nextAction) {
  p.posture = posture;
  p.nextAction = std::move(nextAction);
  return p;
}

// Returns nullopt when the status gives the user nothing to act on: blocked, failed or cancelled
// without a hint, or completed without a receipt. The resolver then tries the run.
std::optional<KivoNowSemanticProjection> byTask(const KivoNowSemanticProjection& p,
                                                const KivoAutonomyTaskSummary& task) {
  // The order differs from that of `detail`: the handoff hint comes first, and the proof and task
  // summaries do not count. A task can therefore have a detail and still no hint.
  const Text hint = firstUsable({&task.handoffHint, &task.recommendation, &task.continuationSummary});
  switch (task.status) {
    case TaskStatus::queued:
    case TaskStatus::understanding:
    case TaskStatus::planning:
    case TaskStatus::ready: return decided(p, KivoNowPosture::planning, kFollowPlan);
    case TaskStatus::running: return decided(p, KivoNowPosture::acting, kFollowStep);
    case TaskStatus::recommendation:
    // The hint may be nullopt here. The posture still holds, with no next action.
    case TaskStatus::partial: return decided(p, KivoNowPosture::handoffReady, hint);
    // Reached only when the approval count is 0, so this posture can appear with `approvalCount`
    // 0.
    case TaskStatus::awaitingApproval: return decided(p, KivoNowPosture::approval, kReviewApproval);
    case TaskStatus::verifying: return decided(p, KivoNowPosture::verifying, kReviewVerification);
    case TaskStatus::blocked:
      // The hint only proves that there is a way forward. Its text is not used as the next action.
      if (hint) return decided(p, KivoNowPosture::blocked, kRecoveryPath);
      return std::nullopt;
    case TaskStatus::recovering: return decided(p, KivoNowPosture::recovering, hint ? hint : Text(kRecoveryInWork));
    case TaskStatus::completed:
      // The receipt may have come from the run or a job row, since `p` was filled from all three
      // sources.
      if (p.receiptID) return decided(p, KivoNowPosture::completed, kOpenReceipt);
      return std::nullopt;
    case TaskStatus::failed:
    case TaskStatus::cancelled:
      if (hint) return decided(p, KivoNowPosture::recovering, kRecoveryPath);
      return std::nullopt;
  }
  return std::nullopt;
}

// Failed and cancelled runs need a usable text or a resumable capsule to count as recovering.
// Otherwise the job decides.
std::optional<KivoNowSemanticProjection> byRun(const KivoNowSemanticProjection& p, const KivoReplayRunSummary& run) {
  switch (run.status) {
    case RunStatus::running: return decided(p, KivoNowPosture::acting, kFollowStep);
    case RunStatus::success: return decided(p, KivoNowPosture::completed, kOpenReceipt);
    case RunStatus::partial:
      // Uses the shared detail, which prefers the task's texts. If an undecided task has a
      // summary, that summary becomes the next action even though the run chose the posture.
      return decided(p, KivoNowPosture::handoffReady, p.detail ? p.detail : Text(kLatestReceipt));
    case RunStatus::failed:
    case RunStatus::cancelled:
      // Comparing with true makes an absent flag count as not resumable.
      if (firstUsable({&run.nextSuggestedAction, &run.finalResponseSummary}) || run.capsuleResumable == true) {
        return decided(p, KivoNowPosture::recovering, kRecoveryPath);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// The last stage, so nullopt from here leads to the empty projection.
std::optional<KivoNowSemanticProjection> byJob(const KivoNowSemanticProjection& p, const KivoAutonomyJobSummary& job) {
  switch (job.status) {
    case JobStatus::queued:
    case JobStatus::planning: return decided(p, KivoNowPosture::planning, kFollowPlan);
    case JobStatus::running: return decided(p, KivoNowPosture::acting, kFollowJob);
    case JobStatus::waitingApproval: return decided(p, KivoNowPosture::approval, kReviewApproval);
    case JobStatus::verifying: return decided(p, KivoNowPosture::verifying, kReviewVerification);
    case JobStatus::partial: {
      // The goal is left out, since it tells what was wanted, not what was reached. A job with
      // only a goal gets the fixed text here while its `detail` shows the goal.
      const Text text = firstUsable({&job.resumeSummary, &job.result, &job.summary});
      return decided(p, KivoNowPosture::handoffReady, text ? text : Text(kLatestReceipt));
    }
    case JobStatus::completed:
      if (p.receiptID) return decided(p, KivoNowPosture::completed, kOpenReceipt);
      return std::nullopt;
    case JobStatus::failed:
      // The job's summary alone is not enough to offer recovery; a resume title, resume summary or
      // result is.
      if (firstUsable({&job.resumeTaskTitle, &job.resumeSummary, &job.result})) {
        return decided(p, KivoNowPosture::recovering, kRecoveryPath);
      }
      return std::nullopt;
    case JobStatus::cancelled: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The parameters share their names with the fields. Inside the parentheses of each initializer the
// name means the parameter, so the clamp of `approvalCount` reads the argument, not the
// uninitialized field.
KivoNowSemanticProjection::KivoNowSemanticProjection(
    bool isMeaningful, KivoNowPosture posture, std::optional<std::string> taskID, std::optional<std::string> title,
    std::optional<std::string> currentStepTitle, std::optional<std::int64_t> currentStepIndex,
    std::optional<std::int64_t> totalStepCount, std::optional<std::string> detail, std::int64_t approvalCount,
    std::optional<std::string> workspaceID, std::optional<std::string> workspaceLabel, KivoNowVerification verification,
    std::optional<std::string> receiptID, std::optional<KivoAutonomySurface> originatingSurface,
    std::optional<KivoAutonomySurface> executionSurface, std::optional<std::string> nextAction,
    std::optional<support::Date> updatedAt)
    : isMeaningful(isMeaningful),
      posture(posture),
      taskID(std::move(taskID)),
      title(std::move(title)),
      currentStepTitle(std::move(currentStepTitle)),
      currentStepIndex(currentStepIndex),
      totalStepCount(totalStepCount),
      detail(std::move(detail)),
      approvalCount(approvalCount < 0 ? 0 : approvalCount),
      workspaceID(std::move(workspaceID)),
      workspaceLabel(std::move(workspaceLabel)),
      verification(verification),
      receiptID(std::move(receiptID)),
      originatingSurface(originatingSurface),
      executionSurface(executionSurface),
      nextAction(std::move(nextAction)),
      updatedAt(updatedAt) {}

KivoNowSemanticProjection KivoNowSemanticResolver::resolve(
    const KivoAutonomyState& state, std::int64_t externalApprovalCount,
    const std::optional<KivoReplayRunSummary>& activeReplayOverride) {
  // These pointers borrow from the arguments and are null when the part is absent. Nothing
  // returned refers to them, because the projection holds its own copies.
  const KivoAutonomyTaskSummary* task = state.currentTask ? &*state.currentTask : nullptr;
  const KivoAutonomyJobSummary* job = state.currentJob ? &*state.currentJob : nullptr;
  const std::optional<KivoReplayRunSummary>& activeRun =
      activeReplayOverride ? activeReplayOverride : state.activeReplayRun;
  const KivoReplayRunSummary* run = activeRun ? &*activeRun : nullptr;

  const std::int64_t count = approvalCount(state, task, externalApprovalCount);
  KivoNowSemanticProjection shared = sharedValues(state, task, job, run, count);
  // Comes before any status is looked at, so even a completed or failed task shows as approval
  // while something waits.
  if (count > 0) {
    // Fills in only a missing detail. A usable text from the task, run or job is kept.
    if (!shared.detail) shared.detail = kReviewNextStep;
    return decided(std::move(shared), KivoNowPosture::approval, kReviewApproval);
  }
  shared.approvalCount = 0;
  if (task != nullptr) {
    // A task that does not decide still shapes the result. With a blocked task without hints and a
    // running run, the posture is acting but the title is the task's.
    if (auto p = byTask(shared, *task)) return *p;
  }
  if (run != nullptr) {
    if (auto p = byRun(shared, *run)) return *p;
  }
  if (job != nullptr) {
    if (auto p = byJob(shared, *job)) return *p;
  }
  // A fresh value rather than `shared`, so that no title, date or receipt leaks into a projection
  // marked not meaningful.
  return KivoNowSemanticProjection{};
}

SUPPORT_JSON_DEFINE(KivoNowSemanticProjection);

}  // namespace kivo
