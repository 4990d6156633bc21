// The host platform's part of the companion snapshot: workspace, session and task, model and
// model state, running tools, pending approvals, sync and remote-connection status, screen stream,
// performance and visual state, web operator, repository intelligence, and when it was taken.
// A plain value the host builds; nothing here derives, merges or validates it.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/autonomy/machine_context.h"
#include "KivoProtocol/receipts/repo_intelligence_summary.h"
#include "KivoProtocol/state/model_state.h"
#include "KivoProtocol/state/platform_approval.h"
#include "KivoProtocol/state/remote_connection.h"
#include "KivoProtocol/state/screen_stream_state.h"
#include "KivoProtocol/surfaces/web_operator_summary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoPlatformPerformanceState {
  std::string mode;  // free text
  double visualIntensity = 0;
  std::int64_t idleHeartbeatSeconds = 0;

  friend bool operator==(const KivoPlatformPerformanceState& a, const KivoPlatformPerformanceState& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformPerformanceState, (), (mode, visualIntensity, idleHeartbeatSeconds))
SUPPORT_JSON_DECLARE(KivoPlatformPerformanceState);

SUPPORT_JSON_STRING_ENUM(KivoPlatformVisualState, (idle, "idle"), (listening, "listening"), (thinking, "thinking"),
                         (coding, "coding"), (browsing, "browsing"), (building, "building"), (approval, "approval"),
                         (success, "success"), (error, "error"));

struct KivoPlatformState {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoPlatformState);

  std::string workspace;
  std::optional<std::string> sessionId = std::nullopt;
  std::optional<std::string> taskId = std::nullopt;
  std::optional<std::string> taskSummary = std::nullopt;
  std::optional<std::string> runtimeStatus = std::nullopt;
  std::optional<std::string> executionLane = std::nullopt;
  std::optional<std::string> machinePosture = std::nullopt;
  std::optional<KivoAutonomyMachineContext> machineContext = std::nullopt;
  std::optional<std::string> planStep = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::optional<KivoPlatformModelState> modelState = std::nullopt;
  std::vector<std::string> runningTools;
  std::vector<KivoPlatformApprovalSummary> pendingApprovals;
  std::optional<std::string> lastResult = std::nullopt;
  std::optional<std::string> lastError = std::nullopt;
  std::string syncStatus;
  KivoPlatformRemoteConnectionState remoteConnection;
  std::optional<KivoScreenStreamState> screenStream = std::nullopt;
  KivoPlatformPerformanceState performanceMode;
  KivoPlatformVisualState visualState = KivoPlatformVisualState::idle;
  std::optional<KivoWebOperatorSummary> webOperator = std::nullopt;
  std::optional<KivoRepoIntelligenceSummary> repoIntelligence = std::nullopt;
  support::Date updatedAt;

  friend bool operator==(const KivoPlatformState& a, const KivoPlatformState& b);
};
BOOST_DESCRIBE_STRUCT(KivoPlatformState, (),
                      (workspace, sessionId, taskId, taskSummary, runtimeStatus, executionLane, machinePosture,
                       machineContext, planStep, model, modelState, runningTools, pendingApprovals, lastResult,
                       lastError, syncStatus, remoteConnection, screenStream, performanceMode, visualState, webOperator,
                       repoIntelligence, updatedAt))
SUPPORT_JSON_DECLARE(KivoPlatformState);

}  // namespace kivo
