// The screen model of one mission as the companion presents it: its state, headings, what Kivo
// understood, the next action offered, waiting approvals, one-line status texts, the full posture
// and the time of the projection. Plain keyed JSON in which every key is required.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "KivoProtocol/operator/mission_posture.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

// Raw values are the case names, matched exactly.
SUPPORT_JSON_STRING_ENUM(KivoMissionProjectionState,
                         (setupNeeded, "setupNeeded"),
                         (waitingApproval, "waitingApproval"),
                         (working, "working"),
                         (verifying, "verifying"),
                         (receiptReady, "receiptReady"),
                         (continueWork, "continueWork"),
                         (reviewNext, "reviewNext"),
                         (recover, "recover"),
                         (attachWorkspace, "attachWorkspace"),
                         (ask, "ask"));

SUPPORT_JSON_STRING_ENUM(KivoMissionProjectionActionKind,
                         (unlockAccess, "unlockAccess"),
                         (reviewApproval, "reviewApproval"),
                         (watchWork, "watchWork"),
                         (verify, "verify"),
                         (openReceipt, "openReceipt"),
                         (continueWork, "continueWork"),
                         (recover, "recover"),
                         (attachWorkspace, "attachWorkspace"),
                         (ask, "ask"));

struct KivoMissionApprovalSummary {
  std::int64_t count = 0;  // approvals waiting
  std::string title;
  std::string detail;

  friend bool operator==(const KivoMissionApprovalSummary&, const KivoMissionApprovalSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMissionApprovalSummary, (), (count, title, detail))
SUPPORT_JSON_DECLARE(KivoMissionApprovalSummary);

struct KivoMissionProjection {
  KivoMissionProjectionState state = KivoMissionProjectionState::ask;
  std::string title;
  std::string subtitle;
  std::string kivoUnderstanding;  // what Kivo understood the request to be
  std::string nextActionTitle;
  std::string nextActionDetail;
  KivoMissionProjectionActionKind nextActionKind = KivoMissionProjectionActionKind::ask;
  KivoMissionApprovalSummary approvals;
  std::string proofStatus;
  std::string workspace;
  std::string model;
  std::string accessAndSafety;
  std::string screenContext;
  std::string kivoRole;
  KivoMissionPosture posture;
  support::Date updatedAt;

  friend bool operator==(const KivoMissionProjection&, const KivoMissionProjection&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMissionProjection, (),
                      (state, title, subtitle, kivoUnderstanding, nextActionTitle, nextActionDetail, nextActionKind,
                       approvals, proofStatus, workspace, model, accessAndSafety, screenContext, kivoRole, posture,
                       updatedAt))
SUPPORT_JSON_DECLARE(KivoMissionProjection);

}  // namespace kivo
