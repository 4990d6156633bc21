/*
 * Pins the exact wording of the one-line texts for surfaces, workspaces, tasks and jobs, comparing
 * whole strings so that a changed blank or bullet fails. Most tests fill one value and then change
 * it step by step, so an expectation depends on the assignments above it as well as the last one.
 * Moving or removing a statement can therefore change what later lines check. Several steps leave
 * a competing field set on purpose, which pins which source of text wins.
 */
#include "KivoProtocol/surfaces/presentation_lines.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

namespace text = KivoPresentationText;
using Surface = KivoAutonomySurface;

TEST(KivoPresentationLines, Surfaces) {
  // The repeated surface shows that the list is neither deduplicated nor sorted.
  EXPECT_EQ(text::resumeSurfaceLabel({Surface::mac, Surface::hub, Surface::mac}), "macOS, Wrenholt Pocket, macOS");
  // An empty list gives no label at all, not an empty string.
  EXPECT_EQ(text::resumeSurfaceLabel({}), std::nullopt);
  EXPECT_EQ(text::surfaceLabel(Surface::rarova), "Workbench");
  EXPECT_EQ(text::surfaceLabel(Surface::cli), "CLI");
  EXPECT_EQ(text::surfaceLabel(Surface::system), "System");
}

TEST(KivoPresentationLines, Workspace) {
  KivoWorkspaceState workspace;
  workspace.repoName = "kivo";
  // The padding checks that the branch is trimmed before it enters the summary line.
  workspace.currentBranch = " main ";
  EXPECT_FALSE(text::isScratchWorkspace(std::nullopt));
  EXPECT_FALSE(text::isScratchWorkspace(workspace));
  EXPECT_EQ(text::displayName(workspace), "kivo");
  EXPECT_EQ(text::workspaceSummaryLine(workspace), "kivo on main \u2022 Folder ready");
  workspace.gitDirtyState = KivoWorkspaceGitDirtyState::dirty;
  // Dirty with empty file lists: there is no count to show, so the general wording is expected.
  EXPECT_EQ(text::worktreeLabel(workspace), "Folder changed");
  workspace.changedFiles.resize(1);
  EXPECT_EQ(text::worktreeLabel(workspace), "1 changed file");
  workspace.addedFiles.resize(2);
  // The label adds the lists up, 1 changed and 2 added making 3, while the detail line below keeps
  // the counts apart.
  EXPECT_EQ(text::worktreeLabel(workspace), "3 changed files");
  // Upper case checks that the placeholder branch name is recognised whatever its case.
  workspace.currentBranch = "UNKNOWN";
  EXPECT_EQ(text::workspaceDetailLine(workspace), "kivo \u2022 No git branch \u2022 1 modified, 2 added, 0 removed");
  // The repository name and file lists stay set, so the next expectations show that this kind
  // overrides them.
  workspace.kind = KivoWorkspaceKind::launchpad;
  EXPECT_TRUE(text::isScratchWorkspace(workspace));
  EXPECT_EQ(text::displayName(workspace), "Start area");
  EXPECT_EQ(text::workspaceSummaryLine(workspace), "Start area \u2022 local notes, setup, and safe experiments");
  EXPECT_EQ(text::workspaceDetailLine(workspace), "Local start area for notes, first-run setup, and safe experiments.");
}

TEST(KivoPresentationLines, StateLabelsShowFailureAsBlocked) {
  EXPECT_EQ(text::taskStateLabel(KivoAutonomyTaskStatus::failed), "Blocked");
  EXPECT_EQ(text::taskStateLabel(KivoAutonomyTaskStatus::recommendation), "Recommendation ready");
  EXPECT_EQ(text::taskStateLabel(KivoAutonomyTaskStatus::awaitingApproval), "Waiting on approval");
  EXPECT_EQ(text::jobStateLabel(KivoAutonomyJobStatus::failed), "Blocked");
  EXPECT_EQ(text::jobStateLabel(KivoAutonomyJobStatus::waitingApproval), "Waiting on approval");
  EXPECT_EQ(text::jobStateLabel(KivoAutonomyJobStatus::cancelled), "Cancelled");
}

TEST(KivoPresentationLines, TaskLines) {
  using S = KivoAutonomyTaskStatus;
  KivoAutonomyTaskSummary task;
  task.title = "Fix build";
  task.status = S::blocked;
  task.summary = " waiting on disk ";
  task.resumableFromSurfaces = {Surface::rarova};
  // The surface wins although a summary is set too; clearing the list brings the summary forward.
  EXPECT_EQ(text::taskResumeLine(task), "Resume on Workbench");
  task.resumableFromSurfaces.clear();
  EXPECT_EQ(text::taskResumeLine(task), "waiting on disk");
  task.summary = " ";
  // A blank summary counts as none, which leaves the sentence for the status.
  EXPECT_EQ(text::taskResumeLine(task), "Blocked until the required condition changes.");
  task.handoffHint = " the Mac ";
  // The hint outranks the status sentence. The summary is blank here, so this does not pin the
  // order of hint and summary.
  EXPECT_EQ(text::taskResumeLine(task), "Continue from the Mac");
  EXPECT_EQ(text::taskAttentionLine(task), "Blocked; review the stated condition before retrying.");
  EXPECT_EQ(text::taskHeadline(task), "Fix build \u2022 Blocked");
  task.workflowLabel = "";
  task.status = S::failed;
  EXPECT_EQ(text::taskHeadline(task), " \u2022 Blocked");
  // The hint is still set, so a failure outranks it; for a completed task the hint comes first
  // again.
  EXPECT_EQ(text::taskResumeLine(task), "Blocked; inspect Receipts for the failure.");
  task.status = S::completed;
  EXPECT_EQ(text::taskResumeLine(task), "Continue from the Mac");
  task.handoffHint.reset();
  EXPECT_EQ(text::taskResumeLine(task), "Receipt saved in Receipts.");
  task.status = S::planning;
  EXPECT_EQ(text::taskAttentionLine(task), std::nullopt);
}

TEST(KivoPresentationLines, JobLines) {
  using S = KivoAutonomyJobStatus;
  KivoAutonomyJobSummary job;
  job.title = "Release";
  job.status = S::running;
  job.completedTasks = 3;
  job.totalTasks = 5;
  KivoAutonomyJobTaskSummary done;
  done.status = KivoAutonomyTaskStatus::completed;
  job.tasks = {done};
  // The one listed task is completed, so the line falls back to the stored counters, 3 and 5, not
  // to the length of the list.
  EXPECT_EQ(text::jobResumeLine(job), "3/5 steps complete.");
  KivoAutonomyJobTaskSummary next;
  next.status = KivoAutonomyTaskStatus::running;
  next.taskId = "0123456789abcdef";
  job.tasks.push_back(next);
  // The first unfinished task is named by the first 8 characters of its id.
  EXPECT_EQ(text::jobResumeLine(job), "Continue task 01234567");
  job.tasks[1].taskId = "  ";
  EXPECT_EQ(text::jobResumeLine(job), "Continue the next unfinished step.");
  EXPECT_EQ(text::jobHeadline(job), "Release \u2022 Running");
  EXPECT_EQ(text::jobAttentionLine(job), std::nullopt);
  job.status = S::failed;
  EXPECT_EQ(text::jobAttentionLine(job), "Blocked; review the latest run.");
  job.tasks.clear();
  job.status = S::completed;
  job.result = " shipped ";
  // The counters still say 3 of 5, yet the trimmed result is what a completed job shows.
  EXPECT_EQ(text::jobResumeLine(job), "shipped");
}

}  // namespace
}  // namespace kivo
