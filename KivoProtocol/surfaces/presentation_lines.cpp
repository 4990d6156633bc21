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
  return "System";
}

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
  return workspace && workspace->kind == KivoWorkspaceKind::launchpad;
}

std::string displayName(const KivoWorkspaceState& workspace) {
  return workspace.kind == KivoWorkspaceKind::launchpad ? "Start area" : workspace.repoName;
}

std::string worktreeLabel(const KivoWorkspaceState& workspace) {
  if (workspace.gitDirtyState == KivoWorkspaceGitDirtyState::clean) return "Folder ready";
  const std::size_t n = workspace.changedFiles.size() + workspace.addedFiles.size() + workspace.removedFiles.size();
  if (n == 0) return "Folder changed";
  return std::to_string(n) + (n == 1 ? " changed file" : " changed files");
}

std::string workspaceSummaryLine(const KivoWorkspaceState& workspace) {
  if (workspace.kind == KivoWorkspaceKind::launchpad) return "Start area \u2022 local notes, setup, and safe experiments";
  return workspace.repoName + " on " + branchLabel(workspace.currentBranch) + " \u2022 " + worktreeLabel(workspace);
}

std::string workspaceDetailLine(const KivoWorkspaceState& workspace) {
  if (workspace.kind == KivoWorkspaceKind::launchpad) {
    return "Local start area for notes, first-run setup, and safe experiments.";
  }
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
    case failed: return "Blocked";
    case cancelled: return "Cancelled";
  }
  return "Queued";
}

}  // namespace kivo::KivoPresentationText
