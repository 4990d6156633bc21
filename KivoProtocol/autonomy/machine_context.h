// What the user's machine is doing as the host application classifies it: the frontmost
// application and workspace, resource and battery state, a posture with a confidence and,
// when there is a reason to step in, the reason and a suggested action. Strict keyed JSON.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// `unknown` is a posture the producer sends, not a fallback for words it does not know.
SUPPORT_JSON_STRING_ENUM(KivoAutonomyMachinePosture,
                         (coding, "coding"),
                         (debugging, "debugging"),
                         (organizing, "organizing"),
                         (waiting, "waiting"),
                         (failure, "failure"),
                         (blocked, "blocked"),
                         (idle, "idle"),
                         (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomyInterventionReason,
                         (failure, "failure"),
                         (friction, "friction"),
                         (repetition, "repetition"),
                         (ambiguity, "ambiguity"),
                         (opportunity, "opportunity"));

struct KivoAutonomyMachineContext {
  std::string frontmostApp;
  std::optional<std::string> frontmostBundleID = std::nullopt;
  std::optional<std::string> activeWorkspace = std::nullopt;
  KivoAutonomyMachinePosture posture = KivoAutonomyMachinePosture::unknown;
  std::optional<std::string> resourcePressure = std::nullopt;
  std::optional<std::int64_t> batteryPercent = std::nullopt;  // no range imposed
  double confidence = 0;                                      // no range imposed
  std::optional<KivoAutonomyInterventionReason> interventionReason = std::nullopt;
  std::optional<std::string> suggestedAction = std::nullopt;
  support::Date updatedAt;

  friend bool operator==(const KivoAutonomyMachineContext& a, const KivoAutonomyMachineContext& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyMachineContext, (),
                      (frontmostApp, frontmostBundleID, activeWorkspace, posture, resourcePressure, batteryPercent,
                       confidence, interventionReason, suggestedAction, updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyMachineContext);

}  // namespace kivo
