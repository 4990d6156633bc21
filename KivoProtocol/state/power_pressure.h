// One of four power-pressure levels condensed from the machine's thermal state, the low power
// mode setting and the battery, and what each level allows: the highest animation frame rate,
// whether optional background work may run, how far to stretch polling, and a line for the user.
// Levels order by severity (nominal < fair < serious < critical); coded as the raw string.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoPowerPressure,
                         (nominal, "nominal"),
                         (fair, "fair"),
                         (serious, "serious"),
                         (critical, "critical"));

// Frames per second a level allows: no cap (positive infinity) at nominal, none at critical.
constexpr double maximumFramesPerSecond(KivoPowerPressure pressure) {
  switch (pressure) {
    case KivoPowerPressure::nominal: return std::numeric_limits<double>::infinity();
    case KivoPowerPressure::fair: return 24.0;
    case KivoPowerPressure::serious: return 10.0;
    case KivoPowerPressure::critical: return 0.0;
  }
  return 0.0;
}

constexpr bool allowsDiscretionaryWork(KivoPowerPressure pressure) {
  return pressure == KivoPowerPressure::nominal || pressure == KivoPowerPressure::fair;
}

// How many times longer polling intervals should be.
constexpr double pollingIntervalMultiplier(KivoPowerPressure pressure) {
  switch (pressure) {
    case KivoPowerPressure::nominal: return 1.0;
    case KivoPowerPressure::fair: return 2.0;
    case KivoPowerPressure::serious: return 4.0;
    case KivoPowerPressure::critical: return 8.0;
  }
  return 1.0;
}

// The user-facing line for a level. The serious line speaks of low power mode whatever raised
// the level to serious.
constexpr std::string_view summary(KivoPowerPressure pressure) {
  switch (pressure) {
    case KivoPowerPressure::nominal: return "Normal power";
    case KivoPowerPressure::fair: return "Trimming effects to save power";
    case KivoPowerPressure::serious: return "Low power mode \u2014 essential motion only";
    case KivoPowerPressure::critical: return "System is throttling \u2014 animations paused";
  }
  return {};
}

// The level for the system's thermal state (its raw value: 0 nominal to 3 critical; any other
// value counts as nominal), the low power mode setting, and the battery: on battery with a known
// fraction, at most 0.10 raises the level to at least serious and at most 0.25 to at least fair.
// Each rule only raises the level; a fraction that is not a number is ignored. Never fails.
KivoPowerPressure makePowerPressure(std::int64_t thermalStateRawValue, bool lowPowerModeEnabled, bool isOnBattery,
                                    std::optional<double> batteryFraction);

}  // namespace kivo
