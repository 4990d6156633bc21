// The host application's snapshot of computer use: whether it is on, how approval is handled, its
// catalogue, the action under way and its recent history, previews, memory, replay, proof and a
// pending remote approval. Decoding is tolerant of absent keys (two Booleans are required), but a
// present value must decode: one malformed element fails the whole state.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/autonomy/computer_use_activity.h"
#include "KivoProtocol/autonomy/computer_use_catalogue.h"
#include "KivoProtocol/autonomy/computer_use_memory.h"
#include "KivoProtocol/autonomy/computer_use_target.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/rules.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// A missing or null key gives: `approvalMode` approve_every_step, a list empty, an optional
// absent, and `lastUpdatedAt` the decoder clock's time, read once when that default is taken.
// Those defaults apply to decoding only; a state built in code holds what it is given.
struct KivoAutonomyComputerUseState {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoAutonomyComputerUseState);

  static constexpr std::string_view requiredFields[] = {"enabled", "approvalRequiredByDefault"};
  static constexpr support::json::ReadingRules jsonRules{.missingKey = support::json::MissingKey::useDefault,
                                                         .required = requiredFields};

  bool enabled = false;
  bool approvalRequiredByDefault = false;
  KivoOperatorApprovalPolicy approvalMode = KivoOperatorApprovalPolicy::approveEveryStep;
  std::vector<KivoAutonomyComputerUseActionSummary> actions;
  std::optional<std::string> lastActionSummary = std::nullopt;
  std::optional<KivoAutonomyComputerUseCurrentAction> currentAction = std::nullopt;
  std::vector<KivoAutonomyComputerUseCheckpoint> recentCheckpoints;
  std::optional<KivoAutonomyComputerUseTraversalSession> activeTraversal = std::nullopt;
  std::vector<KivoAutonomyComputerUseTraversalSession> recentTraversals;
  std::vector<KivoAutonomyComputerUseHookSummary> hookDiagnostics;
  std::vector<KivoAutonomyComputerUseAppPack> appPacks;
  std::vector<KivoAutonomyComputerUseTargetPreview> targetPreviews;
  std::vector<KivoAutonomyComputerUseCommandRadarItem> commandRadar;
  std::vector<KivoAutonomyComputerUseUseCase> useCases;
  std::optional<KivoAutonomyComputerUseMacMemory> macMemory = std::nullopt;
  std::vector<KivoAutonomyComputerUseReplayFrame> replayFrames;
  std::optional<KivoAutonomyComputerUseDryRunPlan> dryRunPlan = std::nullopt;
  std::vector<KivoAutonomyComputerUseRecipe> recipes;
  std::vector<KivoAutonomyComputerUseProofItem> proofStrip;
  std::optional<KivoAutonomyComputerUseRemoteApprovalHandoff> remoteApproval = std::nullopt;
  std::optional<KivoAutonomyComputerUseSpotlight> spotlight = std::nullopt;
  support::Date lastUpdatedAt;  // no clock here: decoding stamps a missing one

  friend bool operator==(const KivoAutonomyComputerUseState& a, const KivoAutonomyComputerUseState& b);
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseState, (),
                      (enabled, approvalRequiredByDefault, approvalMode, actions, lastActionSummary, currentAction,
                       recentCheckpoints, activeTraversal, recentTraversals, hookDiagnostics, appPacks, targetPreviews,
                       commandRadar, useCases, macMemory, replayFrames, dryRunPlan, recipes, proofStrip, remoteApproval,
                       spotlight, lastUpdatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseState);

}  // namespace kivo
