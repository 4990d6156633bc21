// The second half of the shared wording: one-line texts for the autonomy surfaces, the attached
// workspace and the task and job states. Same namespace as presentation_text.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/autonomy/job_summary.h"
#include "KivoProtocol/autonomy/task_summary.h"
#include "KivoProtocol/receipts/job_status.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "KivoProtocol/receipts/workspace_state.h"

namespace kivo::KivoPresentationText {

std::string surfaceLabel(KivoAutonomySurface surface);
std::optional<std::string> resumeSurfaceLabel(const std::vector<KivoAutonomySurface>& surfaces);

bool isScratchWorkspace(const std::optional<KivoWorkspaceState>& workspace);
std::string displayName(const KivoWorkspaceState& workspace);
std::string worktreeLabel(const KivoWorkspaceState& workspace);
std::string workspaceSummaryLine(const KivoWorkspaceState& workspace);
std::string workspaceDetailLine(const KivoWorkspaceState& workspace);

std::string taskStateLabel(KivoAutonomyTaskStatus status);
std::string jobStateLabel(KivoAutonomyJobStatus status);

std::string taskHeadline(const KivoAutonomyTaskSummary& task);
std::string jobHeadline(const KivoAutonomyJobSummary& job);
// Always present; optional as the callers expect.
std::optional<std::string> taskResumeLine(const KivoAutonomyTaskSummary& task);
std::optional<std::string> jobResumeLine(const KivoAutonomyJobSummary& job);
std::optional<std::string> taskAttentionLine(const KivoAutonomyTaskSummary& task);
std::optional<std::string> jobAttentionLine(const KivoAutonomyJobSummary& job);

}  // namespace kivo::KivoPresentationText
