/*
 * Builds, decodes and compares the autonomy snapshot, and derives its work receipts. Construction
 * and decoding both pass the chat requests through the same cap, so either way in leaves at most
 * the last 16. Decoding then replaces a missing or null heartbeat with a quiet one stamped with
 * the decoder's time. The receipt queries store nothing: they work from the active and recent
 * replay runs on each call, so they follow later changes to those fields.
 */
#include "KivoProtocol/autonomy/autonomy_state.h"

#include <iterator>
#include <utility>

#include "KivoProtocol/receipts/work_receipt_projection.h"
#include "Support/json/codec.h"

namespace kivo {

// Arguments are taken by value and moved into place, so a caller that passes temporaries avoids
// copying the lists. Inside the parentheses each name means the parameter, not the field it
// shadows. Parameters and fields share one order, and several neighbours have the same type, such
// as `systemSummary` and `modelSummary`, so swapped arguments would still compile.
KivoAutonomyState::KivoAutonomyState(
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
    std::vector<KivoAutonomyReasoningStep> liveReasoningSteps, std::vector<KivoAutonomyHandoffArtifact> recentHandoffs,
    std::vector<KivoAutonomySubagentSummary> subagents, std::vector<KivoAutonomySubagentRoute> subagentRoutes,
    std::optional<KivoReplayRunSummary> activeReplayRun, std::vector<KivoReplayRunSummary> recentReplayRuns,
    KivoAutonomyHeartbeatState heartbeat, std::optional<AutonomyStateContract> stateContract, support::Date updatedAt)
    : mode(std::move(mode)),
      headline(std::move(headline)),
      currentJob(std::move(currentJob)),
      recentJobs(std::move(recentJobs)),
      currentTask(std::move(currentTask)),
      recentTasks(std::move(recentTasks)),
      recentActivity(std::move(recentActivity)),
      inbox(std::move(inbox)),
      missions(std::move(missions)),
      artifacts(std::move(artifacts)),
      pendingApprovals(std::move(pendingApprovals)),
      surfaces(std::move(surfaces)),
      systemSummary(std::move(systemSummary)),
      modelSummary(std::move(modelSummary)),
      rarova(std::move(rarova)),
      workspace(std::move(workspace)),
      runSpace(std::move(runSpace)),
      workpad(std::move(workpad)),
      chatTranscript(std::move(chatTranscript)),
      chatRequests(cappedChatRequests(std::move(chatRequests))),
      watchers(std::move(watchers)),
      skills(std::move(skills)),
      capabilityRuntime(std::move(capabilityRuntime)),
      computerUse(std::move(computerUse)),
      desktopAgent(std::move(desktopAgent)),
      webOperator(std::move(webOperator)),
      operatorSession(std::move(operatorSession)),
      controlConsoleSummary(std::move(controlConsoleSummary)),
      sessionBrief(std::move(sessionBrief)),
      contextPacket(std::move(contextPacket)),
      machineContext(std::move(machineContext)),
      setupReadiness(std::move(setupReadiness)),
      voice(std::move(voice)),
      liveReasoningSteps(std::move(liveReasoningSteps)),
      recentHandoffs(std::move(recentHandoffs)),
      subagents(std::move(subagents)),
      subagentRoutes(std::move(subagentRoutes)),
      activeReplayRun(std::move(activeReplayRun)),
      recentReplayRuns(std::move(recentReplayRuns)),
      heartbeat(std::move(heartbeat)),
      stateContract(std::move(stateContract)),
      updatedAt(updatedAt) {}

// Drops entries from the front, so the ones at the end of the list survive. With 20 requests the
// first 4 are erased and indexes 4 to 19 remain; with 16 or fewer the list is returned as it came.
std::vector<KivoAutonomyChatRequest> KivoAutonomyState::cappedChatRequests(
    std::vector<KivoAutonomyChatRequest> requests) {
  // Also guards the iterator arithmetic below: with 5 requests, stepping back 16 from the end
  // would land before the beginning, which is undefined.
  if (requests.size() > maxChatRequests) {
    requests.erase(requests.begin(), requests.end() - static_cast<std::ptrdiff_t>(maxChatRequests));
  }
  return requests;
}

// The choice and order of receipts are left to the projection, which sees just these two fields.
// The other receipt queries that need the list go through here, so they agree with it.
std::vector<KivoReplayRunSummary> KivoAutonomyState::workReceipts() const {
  return KivoWorkReceiptProjection::workReceipts(activeReplayRun, recentReplayRuns);
}

// Looks at the active run alone and never falls back to history. While a chat run is active this
// is empty, yet latestWorkReceipt() can still return a recent run.
std::optional<KivoReplayRunSummary> KivoAutonomyState::activeWorkReceipt() const {
  if (activeReplayRun && activeReplayRun->mode != KivoReplayRunMode::chat) return activeReplayRun;
  return std::nullopt;
}

std::optional<KivoReplayRunSummary> KivoAutonomyState::latestWorkReceipt() const {
  std::vector<KivoReplayRunSummary> receipts = workReceipts();
  // Must come before front(), which is undefined on an empty vector.
  if (receipts.empty()) return std::nullopt;
  // The vector is a local result, so its first element can be moved out without touching the
  // snapshot.
  return std::move(receipts.front());
}

// Builds the whole list just to count it, so a caller that also needs the receipts should call
// workReceipts() once and use its size.
std::int64_t KivoAutonomyState::workReceiptCount() const { return static_cast<std::int64_t>(workReceipts().size()); }

void toJSON(support::json::Writer& writer, const KivoAutonomyState& value) {
  support::json::encodeDerived(writer, value);
}

// The order matters: the fields are decoded first, then the cap and the heartbeat default are
// applied to the result. An exception from the decode skips both of those steps.
void fromJSON(const support::json::Node& node, KivoAutonomyState& value) {
  support::json::decodeDerived(node, value);
  // The field is moved into the by-value parameter before the result is assigned back, so reading
  // and writing the same field here is well defined.
  value.chatRequests = KivoAutonomyState::cappedChatRequests(std::move(value.chatRequests));
  // Taken only once every field has decoded, so a failed decode reads no clock.
  const std::optional<support::json::Node> heartbeat = support::json::findMember(node, "heartbeat");
  // The JSON is consulted again because the decoded heartbeat does not by itself tell whether the
  // key was present. A heartbeat that was sent is kept as decoded, and the time is not asked for.
  if (!heartbeat || heartbeat->isNull()) {
    value.heartbeat = KivoAutonomyHeartbeatState::quiet(support::json::decodingTime(node));
  }
}

SUPPORT_RECORD_MEMBERS_DEFINE(KivoAutonomyState);
// Canonical comparison treats texts that differ just in how accents are composed as equal, which a
// defaulted operator would not do for the string fields held here.
bool operator==(const KivoAutonomyState& a, const KivoAutonomyState& b) { return support::json::canonicalEqual(a, b); }

}  // namespace kivo
