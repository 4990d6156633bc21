// The seven status lanes shown with a mission (readiness, proof, provider and model, memory and
// resume, approvals, access recovery, receipt summary), each a state, a headline, a sentence and
// optionally a next action, its source and when it was updated. Plain keyed JSON: the optional
// three may be missing or null, everything else (all seven lanes included) is required.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoMissionPostureState,
                         (ready, "ready"),
                         (needsSetup, "needs_setup"),
                         (waiting, "waiting"),
                         (active, "active"),
                         (verifying, "verifying"),
                         (blocked, "blocked"),
                         (available, "available"),
                         (unavailable, "unavailable"),
                         (unknown, "unknown"));

struct KivoMissionPostureLane {
  KivoMissionPostureState state = KivoMissionPostureState::unknown;
  std::string headline;  // the lane's short status line
  std::string detail;    // one explanatory sentence
  std::optional<std::string> nextAction = std::nullopt;
  std::optional<std::string> sourceID = std::nullopt;  // the record the lane was derived from
  std::optional<support::Date> updatedAt = std::nullopt;

  friend bool operator==(const KivoMissionPostureLane&, const KivoMissionPostureLane&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMissionPostureLane, (), (state, headline, detail, nextAction, sourceID, updatedAt))
SUPPORT_JSON_DECLARE(KivoMissionPostureLane);

// The approvals lane: a lane with the number of approvals waiting in front.
struct KivoMissionApprovalPosture {
  std::int64_t count = 0;
  KivoMissionPostureState state = KivoMissionPostureState::unknown;
  std::string headline;
  std::string detail;
  std::optional<std::string> nextAction = std::nullopt;
  std::optional<std::string> sourceID = std::nullopt;
  std::optional<support::Date> updatedAt = std::nullopt;

  friend bool operator==(const KivoMissionApprovalPosture&, const KivoMissionApprovalPosture&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMissionApprovalPosture, (), (count, state, headline, detail, nextAction, sourceID, updatedAt))
SUPPORT_JSON_DECLARE(KivoMissionApprovalPosture);

struct KivoMissionPosture {
  KivoMissionPostureLane readiness;
  KivoMissionPostureLane proof;
  KivoMissionPostureLane providerModel;
  KivoMissionPostureLane memoryResume;
  KivoMissionApprovalPosture approvals;
  KivoMissionPostureLane accessRecovery;
  KivoMissionPostureLane receiptSummary;

  friend bool operator==(const KivoMissionPosture&, const KivoMissionPosture&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMissionPosture, (),
                      (readiness, proof, providerModel, memoryResume, approvals, accessRecovery, receiptSummary))
SUPPORT_JSON_DECLARE(KivoMissionPosture);

}  // namespace kivo
