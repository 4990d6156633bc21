// How much animation the companion's animated character may spend: the frame rate, the length of
// a state transition and whether continuous motion is allowed, chosen from the character's
// visibility, the reduce-motion and low-power settings, the activity it wants to show and the
// power pressure. Pure values and evaluators; plain keyed JSON with all four keys required.
#pragma once

#include <boost/describe/class.hpp>

#include "KivoProtocol/state/power_pressure.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoMotionActivity,
                         (quiet, "quiet"),
                         (ambient, "ambient"),
                         (active, "active"),
                         (celebrating, "celebrating"));

struct KivoMotionBudget {
  KivoMotionActivity activity = KivoMotionActivity::quiet;  // quiet whenever nothing may be drawn
  double framesPerSecond = 0;                               // 0 when hidden or under critical pressure
  double transitionDuration = 0;                            // seconds; 0 when transitions are off
  bool allowsContinuousMotion = false;

  // The first rule that matches decides: critical pressure or a hidden character draws nothing;
  // reduce motion draws one frame a second without transitions; low power mode and otherwise the
  // activity pick a rate, which the pressure's frame cap may then lower. Never fails.
  static KivoMotionBudget make(bool isVisible, bool reduceMotion, bool lowPowerMode, KivoMotionActivity activity,
                               KivoPowerPressure pressure);

  // This budget lowered to a frame-rate cap: a positive cap below the rate replaces it; a cap of 0
  // or less, or not a number, stops drawing and continuous motion. Activity and transition stay.
  KivoMotionBudget capped(double cap) const;

  // Seconds between frames: 1 / framesPerSecond while continuous motion runs at a positive rate,
  // else one second.
  double frameInterval() const;

  friend bool operator==(const KivoMotionBudget&, const KivoMotionBudget&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMotionBudget, (), (activity, framesPerSecond, transitionDuration, allowsContinuousMotion))
SUPPORT_JSON_DECLARE(KivoMotionBudget);

}  // namespace kivo
