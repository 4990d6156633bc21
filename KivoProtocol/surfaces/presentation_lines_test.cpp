#include "KivoProtocol/surfaces/presentation_lines.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

namespace text = KivoPresentationText;
using Surface = KivoAutonomySurface;

TEST(KivoPresentationLines, Surfaces) {
  EXPECT_EQ(text::resumeSurfaceLabel({Surface::mac, Surface::hub, Surface::mac}), "macOS, Wrenholt Pocket, macOS");
  EXPECT_EQ(text::resumeSurfaceLabel({}), std::nullopt);
  EXPECT_EQ(text::surfaceLabel(Surface::rarova), "Workbench");
  EXPECT_EQ(text::surfaceLabel(Surface::cli), "CLI");
  EXPECT_EQ(text::surfaceLabel(Surface::system), "System");
}

TEST(KivoPresentationLines, Workspace) {
  KivoWorkspaceState workspace;
  workspace.repoName = "kivo";
  workspace.currentBranch = " main ";
  EXPECT_FALSE(text::isScratchWorkspace(std::nullopt));
  EXPECT_FALSE(text::isScratchWorkspace(workspace));
  EXPECT_EQ(text::displayName(workspace), "kivo");
  EXPECT_EQ(text::workspaceSummaryLine(workspace), "kivo on main \u2022 Folder ready");
  workspace.gitDirtyState = KivoWorkspaceGitDirtyState::dirty;
  EXPECT_EQ(text::worktreeLabel(workspace), "Folder changed");
  workspace.changedFiles.resize(1);
  EXPECT_EQ(text::worktreeLabel(workspace), "1 changed file");
  workspace.addedFiles.resize(2);
  EXPECT_EQ(text::worktreeLabel(workspace), "3 changed files");
  workspace.currentBranch = "UNKNOWN";
  EXPECT_EQ(text::workspaceDetailLine(workspace), "kivo \u2022 No git branch \u2022 1 modified, 2 added, 0 removed");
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

}  // namespace
}  // namespace kivo
