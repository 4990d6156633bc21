// The operator's work from goal to single step: the mission the user asked for, the ordered plan,
// and one step with the observation, target, action, approval and verification gathered for it.
// Plain keyed JSON as the other operator records; a plan fails as a whole when any one step
// fails. Nothing relates the fields (a completed step may lack `completedAt`).
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/operator/operator_observation.h"
#include "KivoProtocol/operator/operator_target.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoOperatorStep {
  std::string id;
  std::string title;  // the step as the user sees it
  KivoOperatorSessionState status = KivoOperatorSessionState::idle;
  std::optional<KivoOperatorObservation> observation = std::nullopt;
  std::optional<KivoOperatorTarget> target = std::nullopt;
  std::optional<KivoOperatorAction> action = std::nullopt;
  std::optional<KivoOperatorApproval> approval = std::nullopt;
  std::optional<KivoOperatorVerification> verification = std::nullopt;
  std::optional<support::Date> startedAt = std::nullopt;
  std::optional<support::Date> completedAt = std::nullopt;

  friend bool operator==(const KivoOperatorStep&, const KivoOperatorStep&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorStep, (),
                      (id, title, status, observation, target, action, approval, verification, startedAt, completedAt))
SUPPORT_JSON_DECLARE(KivoOperatorStep);

struct KivoOperatorPlan {
  std::string id;
  std::string title;
  std::string summary;
  std::vector<KivoOperatorStep> steps;  // in order of execution; the key is required, [] when none

  friend bool operator==(const KivoOperatorPlan&, const KivoOperatorPlan&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorPlan, (), (id, title, summary, steps))
SUPPORT_JSON_DECLARE(KivoOperatorPlan);

// What the user asked the operator to achieve; distinct from the autonomy missions.
struct KivoOperatorMission {
  std::string id;
  std::string goal;
  std::string summary;
  KivoOperatorSessionState state = KivoOperatorSessionState::idle;
  support::Date createdAt;
  support::Date updatedAt;

  friend bool operator==(const KivoOperatorMission&, const KivoOperatorMission&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOperatorMission, (), (id, goal, summary, state, createdAt, updatedAt))
SUPPORT_JSON_DECLARE(KivoOperatorMission);

}  // namespace kivo
