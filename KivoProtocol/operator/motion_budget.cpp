#include "KivoProtocol/operator/motion_budget.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoMotionBudget);

namespace {

// Lowers the rate to the pressure's frame cap; a tie or a higher cap leaves it. Neither the
// transition nor continuous motion changes, so an ambient character under serious pressure
// keeps moving, only slower.
KivoMotionBudget underPressure(KivoMotionBudget budget, KivoPowerPressure pressure) {
  const double cap = maximumFramesPerSecond(pressure);
  if (cap < budget.framesPerSecond) budget.framesPerSecond = cap;
  return budget;
}

}  // namespace

KivoMotionBudget KivoMotionBudget::make(bool isVisible, bool reduceMotion, bool lowPowerMode,
                                        KivoMotionActivity activity, KivoPowerPressure pressure) {
  if (pressure == KivoPowerPressure::critical || !isVisible) {
    return {.activity = KivoMotionActivity::quiet,
            .framesPerSecond = 0,
            .transitionDuration = 0,
            .allowsContinuousMotion = false};
  }
  // Every pressure short of critical allows at least 10 frames a second, so no cap applies here.
  if (reduceMotion) {
    return {.activity = activity, .framesPerSecond = 1, .transitionDuration = 0, .allowsContinuousMotion = false};
  }
  if (lowPowerMode) {
    const bool quiet = activity == KivoMotionActivity::quiet;
    return underPressure({.activity = activity,
                          .framesPerSecond = quiet ? 1.0 : 12.0,
                          .transitionDuration = 0.18,
                          .allowsContinuousMotion = !quiet},
                         pressure);
  }
  KivoMotionBudget budget{.activity = activity};
  switch (activity) {
    case KivoMotionActivity::quiet:
      budget.framesPerSecond = 1;
      budget.transitionDuration = 0.18;
      budget.allowsContinuousMotion = false;
      break;
    case KivoMotionActivity::ambient:
      budget.framesPerSecond = 12;
      budget.transitionDuration = 0.22;
      budget.allowsContinuousMotion = true;
      break;
    case KivoMotionActivity::active:
      budget.framesPerSecond = 30;
      budget.transitionDuration = 0.20;
      budget.allowsContinuousMotion = true;
      break;
    case KivoMotionActivity::celebrating:
      budget.framesPerSecond = 48;
      budget.transitionDuration = 0.28;
      budget.allowsContinuousMotion = true;
      break;
  }
  return underPressure(budget, pressure);
}

KivoMotionBudget KivoMotionBudget::capped(double cap) const {
  KivoMotionBudget budget = *this;
  if (cap > 0) {  // false for NaN too
    if (cap < budget.framesPerSecond) budget.framesPerSecond = cap;
  } else {
    budget.framesPerSecond = 0;
    budget.allowsContinuousMotion = false;
  }
  return budget;
}

double KivoMotionBudget::frameInterval() const {
  if (allowsContinuousMotion && framesPerSecond > 0) return 1.0 / framesPerSecond;
  return 1.0;
}

}  // namespace kivo
