/*
 * Turns workspace, task and job state into short lines for display. Status labels feed the
 * headlines, resume lines tell how work can go on, and attention lines give nothing for states
 * that need no notice. Each function builds its text from its arguments alone. Several lines
 * prefer a text carried by the task or job and use a fixed sentence when that text is absent or
 * blank.
 */
#include "KivoProtocol/surfaces/presentation_lines.h"

#include "KivoProtocol/surfaces/presentation_text.h"

namespace kivo::KivoPresentationText {

std::string surfaceLabel(KivoAutonomySurface surface) {
  switch (surface) {
    case KivoAutonomySurface::mac: return "macOS";
    case KivoAutonomySurface::rarova: return "Workbench";
    case KivoAutonomySurface::cli: return "CLI";
    case KivoAutonomySurface::hub: return "Wrenholt Pocket";
    case KivoAutonomySurface::system: return "System";
  }
  // Reached only by a value outside the cases above, since each of them returns.
  return "System";
}

// Joins the labels in the given order, duplicates included: mac and cli give "macOS, CLI". An
// empty list gives no value rather than an empty label.
std::optional<std::string> resumeSurfaceLabel(const std::vector<KivoAutonomySurface>& surfaces) {
  if (surfaces.empty()) return std::nullopt;
  std::string label;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    if (i > 0) label += ", ";
    label += surfaceLabel(surfaces[i]);
  }
  return label;
}

bool isScratchWorkspace(const std::optional<KivoWorkspaceState>& workspace) {
  // An absent workspace counts as not scratch.
  return workspace && workspace->kind == KivoWorkspaceKind::launchpad;
}

std::string displayName(const KivoWorkspaceState& workspace) {
  return workspace.kind == KivoWorkspaceKind::launchpad ? "Start area" : workspace.repoName;
}

std::string worktreeLabel(const KivoWorkspaceState& workspace) {
  // The clean state wins over the file lists, which are not read in that case.
  if (workspace.gitDirtyState == KivoWorkspaceGitDirtyState::clean) return "Folder ready";
  // Modified, added and removed files are summed: 2, 1 and 0 give "3 changed files".
  const std::size_t n = workspace.changedFiles.size() + workspace.addedFiles.size() + workspace.removedFiles.size();
  // The state can be other than clean while the lists are empty; the line then avoids saying "0
  // changed files".
  if (n == 0) return "Folder changed";
  return std::to_string(n) + (n == 1 ? " changed file" : " changed files");
}

std::string workspaceSummaryLine(const KivoWorkspaceState& workspace) {
  if (workspace.kind == KivoWorkspaceKind::launchpad)
    return "Start area \u2022 local notes, setup, and safe experiments";
  // With repoName "demo" and a clean state this gives "demo on ", the branch label, a bullet and
  // "Folder ready".
  return workspace.repoName + " on " + branchLabel(workspace.currentBranch) + " \u2022 " + worktreeLabel(workspace);
}

std::string workspaceDetailLine(const KivoWorkspaceState& workspace) {
  if (workspace.kind == KivoWorkspaceKind::launchpad) {
    return "Local start area for notes, first-run setup, and safe experiments.";
  }
  // Shows the three counts apart, zeros included, and does not look at the dirty state, unlike the
  // summary line.
  return workspace.repoName + " \u2022 " + branchLabel(workspace.currentBranch) + " \u2022 " +
         std::to_string(workspace.changedFiles.size()) + " modified, " + std::to_string(workspace.addedFiles.size()) +
         " added, " + std::to_string(workspace.removedFiles.size()) + " removed";
}

std::string taskStateLabel(KivoAutonomyTaskStatus status) {
  using enum KivoAutonomyTaskStatus;
  switch (status) {
    case queued: return "Queued";
    case understanding: return "Understanding";
    case planning: return "Planning";
    case ready: return "Ready";
    case running: return "Running";
    case recommendation: return "Recommendation ready";
    case awaitingApproval: return "Waiting on approval";
    case verifying: return "Verifying";
    case partial: return "Partial";
    case blocked: return "Blocked";
    case recovering: return "Recovering";
    case completed: return "Completed";
    // Shares its label with `blocked`, so a label cannot be mapped back to one status.
    case failed: return "Blocked";
    case cancelled: return "Cancelled";
  }
  return "Queued";
}

std::string jobStateLabel(KivoAutonomyJobStatus status) {
  using enum KivoAutonomyJobStatus;
  switch (status) {
    case queued: return "Queued";
    case planning: return "Planning";
    case running: return "Running";
    case waitingApproval: return "Waiting on approval";
    case verifying: return "Verifying";
    case partial: return "Partial";
    case completed: return "Completed";
    // As with tasks, a failed job is shown as "Blocked".
    case failed: return "Blocked";
    case cancelled: return "Cancelled";
  }
  return "Queued";
}

namespace {

// The trimmed text, or `fallback` when it is absent or blank.
std::string orElse(const std::optional<std::string>& text, const char* fallback) {
  const auto cleaned = text ? clean(std::string_view(*text)) : std::nullopt;
  return cleaned ? *cleaned : std::string(fallback);
}

}  // namespace

std::string taskHeadline(const KivoAutonomyTaskSummary& task) {
  // A workflowLabel that is present replaces the title even if it is empty, as it is not cleaned
  // here.
  return (task.workflowLabel ? *task.workflowLabel : task.title) + " \u2022 " + taskStateLabel(task.status);
}

std::string jobHeadline(const KivoAutonomyJobSummary& job) {
  return job.title + " \u2022 " + jobStateLabel(job.status);
}

// Decides in three steps: states whose line is fixed by the status return first, then a surface to
// resume on, then a handoff hint, and last a line for the remaining status. The order matters: a
// task awaiting approval that can resume on the CLI says "Resume on CLI", not that it is waiting.
std::optional<std::string> taskResumeLine(const KivoAutonomyTaskSummary& task) {
  using enum KivoAutonomyTaskStatus;
  switch (task.status) {
    case queued: return "Queued and waiting for planning.";
    case understanding: return "Understanding the request and workspace.";
    case planning: return "Planning the next bounded step.";
    case ready: return "Ready to start.";
    case running: return "Running now.";
    case verifying: return "Verifying the result now.";
    case failed: return orElse(task.summary, "Blocked; inspect Receipts for the failure.");
    case cancelled: return orElse(task.summary, "Task paused at your request.");
    // Goes on for recommendation, awaitingApproval, partial, blocked, recovering and completed.
    default: break;
  }
  if (const auto surfaces = resumeSurfaceLabel(task.resumableFromSurfaces); surfaces && !surfaces->empty()) {
    return "Resume on " + *surfaces;
  }
  // Used only when no surface is listed; a hint that cleans to nothing falls through to the
  // status.
  if (const auto hint = task.handoffHint ? clean(std::string_view(*task.handoffHint)) : std::nullopt) {
    return "Continue from " + *hint;
  }
  switch (task.status) {
    case recommendation: return orElse(task.recommendation, "Recommendation ready.");
    case awaitingApproval: return "Waiting on approval to continue.";
    case partial: return "Follow-up work remains.";
    case blocked: return orElse(task.summary, "Blocked until the required condition changes.");
    case recovering: return "Recovering interrupted work before continuing.";
    // Of the known statuses only `completed` gets here.
    default: return orElse(task.proofSummary, "Receipt saved in Receipts.");
  }
}

std::optional<std::string> jobResumeLine(const KivoAutonomyJobSummary& job) {
  using T = KivoAutonomyTaskStatus;
  // The first unfinished task decides the line, ahead of the job's own status, so even a completed
  // job says to continue if such a task is left.
  for (const auto& task : job.tasks) {
    // A recommendation counts as finished here, along with the three end states.
    if (task.status == T::completed || task.status == T::failed || task.status == T::cancelled ||
        task.status == T::recommendation) {
      continue;
    }
    // Without a usable id the line still points to the next step, only without naming it.
    const auto id = task.taskId ? clean(std::string_view(*task.taskId)) : std::nullopt;
    return id ? "Continue task " + shortID(*id) : std::string("Continue the next unfinished step.");
  }
  using enum KivoAutonomyJobStatus;
  switch (job.status) {
    case queued: return "Queued and waiting to start.";
    case planning: return "Planning the next step.";
    // With 2 of 5 tasks done this reads "2/5 steps complete."
    case running: return std::to_string(job.completedTasks) + "/" + std::to_string(job.totalTasks) + " steps complete.";
    case waitingApproval: return "Waiting on approval to continue.";
    case verifying: return "Verifying the result now.";
    case partial: return "Follow-up work remains.";
    case completed: return orElse(job.result, "Job completed.");
    case failed: return orElse(job.summary, "Blocked; review the latest run.");
    case cancelled: return orElse(job.summary, "Job paused at your request.");
  }
  return std::nullopt;
}

std::optional<std::string> taskAttentionLine(const KivoAutonomyTaskSummary& task) {
  using enum KivoAutonomyTaskStatus;
  switch (task.status) {
    case running: return "Running now.";
    case recommendation: return orElse(task.recommendation, "Recommendation ready.");
    case awaitingApproval: return "Waiting on approval to continue.";
    case verifying: return "Verifying the result now.";
    case partial: return "Follow-up work remains.";
    // A fixed sentence, whereas the resume line for a blocked task prefers its summary; failed
    // tasks differ in the same way.
    case blocked: return "Blocked; review the stated condition before retrying.";
    case recovering: return "Recovering interrupted work.";
    case completed: return orElse(task.proofSummary, "Receipt saved in Receipts.");
    case failed: return "Blocked; inspect Receipts before retrying.";
    // Queued, understanding, planning, ready and cancelled tasks give no line.
    default: return std::nullopt;
  }
}

std::optional<std::string> jobAttentionLine(const KivoAutonomyJobSummary& job) {
  using enum KivoAutonomyJobStatus;
  switch (job.status) {
    case waitingApproval: return "Waiting on approval to continue.";
    case partial: return "Follow-up work remains.";
    case completed: return orElse(job.result, "Job completed.");
    case failed: return orElse(job.summary, "Blocked; review the latest run.");
    // Running and verifying jobs give no line, though tasks in those states do; queued, planning
    // and cancelled jobs are silent as well.
    default: return std::nullopt;
  }
}

}  // namespace kivo::KivoPresentationText
