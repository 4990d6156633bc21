#include "KivoProtocol/state/power_pressure.h"

#include <algorithm>

namespace kivo {

KivoPowerPressure makePowerPressure(std::int64_t thermalStateRawValue, bool lowPowerModeEnabled, bool isOnBattery,
                                    std::optional<double> batteryFraction) {
  using enum KivoPowerPressure;
  KivoPowerPressure level = nominal;
  switch (thermalStateRawValue) {
    case 1: level = fair; break;
    case 2: level = serious; break;
    case 3: level = critical; break;
    default: break;
  }
  if (lowPowerModeEnabled) level = thermalStateRawValue == 3 ? critical : serious;
  // A NaN fraction fails both comparisons and so leaves the level as it is.
  if (isOnBattery && batteryFraction) {
    if (*batteryFraction <= 0.10) {
      level = std::max(level, serious);
    } else if (*batteryFraction <= 0.25) {
      level = std::max(level, fair);
    }
  }
  return level;
}

}  // namespace kivo
