// The one snapshot of everything the assistant does on its own, as companions decode it from each
// state envelope: jobs and tasks, activity, inbox, approvals, workspace and run space, computer
// use and the desktop agent, the orchestration summaries, replay runs and the heartbeat.
// Absent keys take the defaults below; a present value must decode, so one malformed nested
// record fails the whole aggregate. Chat requests are capped at the last 16 when the aggregate
// is constructed or decoded, never when written to or encoded.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/artifacts/artifact.h"
#include "KivoProtocol/artifacts/chat_request.h"
#include "KivoProtocol/artifacts/chat_transcript.h"
#include "KivoProtocol/artifacts/mission.h"
#include "KivoProtocol/artifacts/workpad.h"
#include "KivoProtocol/autonomy/activity_approval_surface.h"
#include "KivoProtocol/autonomy/computer_use_state.h"
#include "KivoProtocol/autonomy/context_packet.h"
#include "KivoProtocol/autonomy/desktop_agent.h"
#include "KivoProtocol/autonomy/heartbeat.h"
#include "KivoProtocol/autonomy/inbox.h"
#include "KivoProtocol/autonomy/job_summary.h"
#include "KivoProtocol/autonomy/machine_context.h"
#include "KivoProtocol/autonomy/session_panels.h"
#include "KivoProtocol/autonomy/state_contract.h"
#include "KivoProtocol/autonomy/subagents.h"
#include "KivoProtocol/autonomy/task_summary.h"
#include "KivoProtocol/autonomy/watcher_skill.h"
#include "KivoProtocol/operator/capability_runtime_summary.h"
#include "KivoProtocol/operator/operator_session.h"
#include "KivoProtocol/receipts/rarova_state.h"
#include "KivoProtocol/receipts/replay_run_summary.h"
#include "KivoProtocol/receipts/run_space_summary.h"
#include "KivoProtocol/receipts/workspace_state.h"
#include "KivoProtocol/state/voice_runtime.h"
#include "KivoProtocol/surfaces/web_operator_summary.h"
#include "Support/json/declare.h"
#include "Support/json/rules.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// Decoding: "mode", "headline", "surfaces" and "updatedAt" are required; any other key that is
// missing or null gives an empty list, an absent optional, or (for "heartbeat") the quiet
// heartbeat stamped with the decoder clock's time, read once when that default is taken. Unknown
// keys are ignored. Encoding writes every list (empty as []), "heartbeat" and the four required
// keys always, and an optional only when present.
struct KivoAutonomyState {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoAutonomyState);

  static constexpr std::size_t maxChatRequests = 16;
  static constexpr std::string_view requiredFields[] = {"mode", "headline", "surfaces", "updatedAt"};
  static constexpr support::json::ReadingRules jsonRules{.missingKey = support::json::MissingKey::useDefault,
                                                         .required = requiredFields};

  std::string mode;
  std::string headline;
  std::optional<KivoAutonomyJobSummary> currentJob = std::nullopt;
  std::vector<KivoAutonomyJobSummary> recentJobs;
  std::optional<KivoAutonomyTaskSummary> currentTask = std::nullopt;
  std::vector<KivoAutonomyTaskSummary> recentTasks;
  std::vector<KivoAutonomyActivitySummary> recentActivity;
  std::vector<KivoAutonomyInboxItem> inbox;
  std::vector<KivoMission> missions;
  std::vector<KivoArtifact> artifacts;
  std::vector<KivoAutonomyApprovalSummary> pendingApprovals;
  KivoAutonomySurfaceSummary surfaces;
  std::optional<std::string> systemSummary = std::nullopt;
  std::optional<std::string> modelSummary = std::nullopt;
  std::optional<KivoRarovaState> rarova = std::nullopt;
  std::optional<KivoWorkspaceState> workspace = std::nullopt;
  std::optional<KivoRunSpaceSummary> runSpace = std::nullopt;
  std::optional<KivoWorkpadState> workpad = std::nullopt;
  std::optional<KivoChatTranscriptState> chatTranscript = std::nullopt;
  std::vector<KivoAutonomyChatRequest> chatRequests;  // the last 16 after construction or decoding
  std::vector<KivoAutonomyWatcherSummary> watchers;
  std::vector<KivoAutonomySkillSummary> skills;
  std::optional<KivoCapabilityRuntimeSummary> capabilityRuntime = std::nullopt;
  std::optional<KivoAutonomyComputerUseState> computerUse = std::nullopt;
  std::optional<KivoDesktopAgentState> desktopAgent = std::nullopt;
  std::optional<KivoWebOperatorSummary> webOperator = std::nullopt;
  std::optional<KivoOperatorSession> operatorSession = std::nullopt;
  std::optional<KivoAutonomyControlConsoleSummary> controlConsoleSummary = std::nullopt;
  std::optional<KivoAutonomySessionBrief> sessionBrief = std::nullopt;
  std::optional<KivoAutonomyContextPacket> contextPacket = std::nullopt;
  std::optional<KivoAutonomyMachineContext> machineContext = std::nullopt;
  std::optional<KivoAutonomyReadinessSummary> setupReadiness = std::nullopt;
  std::optional<KivoVoiceRuntime> voice = std::nullopt;
  std::vector<KivoAutonomyReasoningStep> liveReasoningSteps;
  std::vector<KivoAutonomyHandoffArtifact> recentHandoffs;
  std::vector<KivoAutonomySubagentSummary> subagents;
  std::vector<KivoAutonomySubagentRoute> subagentRoutes;
  std::optional<KivoReplayRunSummary> activeReplayRun = std::nullopt;
  std::vector<KivoReplayRunSummary> recentReplayRuns;  // newest first
  // No clock is read here: the constructor takes the heartbeat, and decoding stamps a missing one.
  KivoAutonomyHeartbeatState heartbeat;
  std::optional<AutonomyStateContract> stateContract = std::nullopt;
  support::Date updatedAt;

  // Every field in declaration order, stored unchanged except `chatRequests`, which keeps only its
  // last 16 entries. (For a heartbeat nobody has run, pass KivoAutonomyHeartbeatState::quiet(now).)
  KivoAutonomyState(
      std::string mode, std::string headline, std::optional<KivoAutonomyJobSummary> currentJob,
      std::vector<KivoAutonomyJobSummary> recentJobs, std::optional<KivoAutonomyTaskSummary> currentTask,
      std::vector<KivoAutonomyTaskSummary> recentTasks, std::vector<KivoAutonomyActivitySummary> recentActivity,
      std::vector<KivoAutonomyInboxItem> inbox, std::vector<KivoMission> missions, std::vector<KivoArtifact> artifacts,
      std::vector<KivoAutonomyApprovalSummary> pendingApprovals, KivoAutonomySurfaceSummary surfaces,
      std::optional<std::string> systemSummary, std::optional<std::string> modelSummary,
      std::optional<KivoRarovaState> rarova, std::optional<KivoWorkspaceState> workspace,
      std::optional<KivoRunSpaceSummary> runSpace, std::optional<KivoWorkpadState> workpad,
      std::optional<KivoChatTranscriptState> chatTranscript, std::vector<KivoAutonomyChatRequest> chatRequests,
      std::vector<KivoAutonomyWatcherSummary> watchers, std::vector<KivoAutonomySkillSummary> skills,
      std::optional<KivoCapabilityRuntimeSummary> capabilityRuntime,
      std::optional<KivoAutonomyComputerUseState> computerUse, std::optional<KivoDesktopAgentState> desktopAgent,
      std::optional<KivoWebOperatorSummary> webOperator, std::optional<KivoOperatorSession> operatorSession,
      std::optional<KivoAutonomyControlConsoleSummary> controlConsoleSummary,
      std::optional<KivoAutonomySessionBrief> sessionBrief, std::optional<KivoAutonomyContextPacket> contextPacket,
      std::optional<KivoAutonomyMachineContext> machineContext,
      std::optional<KivoAutonomyReadinessSummary> setupReadiness, std::optional<KivoVoiceRuntime> voice,
      std::vector<KivoAutonomyReasoningStep> liveReasoningSteps,
      std::vector<KivoAutonomyHandoffArtifact> recentHandoffs, std::vector<KivoAutonomySubagentSummary> subagents,
      std::vector<KivoAutonomySubagentRoute> subagentRoutes, std::optional<KivoReplayRunSummary> activeReplayRun,
      std::vector<KivoReplayRunSummary> recentReplayRuns, KivoAutonomyHeartbeatState heartbeat,
      std::optional<AutonomyStateContract> stateContract, support::Date updatedAt);

  // Keeps the last `maxChatRequests` entries of `requests`, in order.
  static std::vector<KivoAutonomyChatRequest> cappedChatRequests(std::vector<KivoAutonomyChatRequest> requests);

  // The work receipts of this snapshot: the active run, then the recent runs, without chat runs
  // and without history entries an active work receipt stands for. Computed on each call.
  std::vector<KivoReplayRunSummary> workReceipts() const;
  // The active run when it is a work receipt (not a chat run).
  std::optional<KivoReplayRunSummary> activeWorkReceipt() const;
  // The first of workReceipts(), if any.
  std::optional<KivoReplayRunSummary> latestWorkReceipt() const;
  std::int64_t workReceiptCount() const;

  friend bool operator==(const KivoAutonomyState& a, const KivoAutonomyState& b);
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyState, (),
                      (mode, headline, currentJob, recentJobs, currentTask, recentTasks, recentActivity, inbox,
                       missions, artifacts, pendingApprovals, surfaces, systemSummary, modelSummary, rarova, workspace,
                       runSpace, workpad, chatTranscript, chatRequests, watchers, skills, capabilityRuntime,
                       computerUse, desktopAgent, webOperator, operatorSession, controlConsoleSummary, sessionBrief,
                       contextPacket, machineContext, setupReadiness, voice, liveReasoningSteps, recentHandoffs,
                       subagents, subagentRoutes, activeReplayRun, recentReplayRuns, heartbeat, stateContract,
                       updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyState);

}  // namespace kivo
