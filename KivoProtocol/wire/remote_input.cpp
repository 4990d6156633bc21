/*
 * Implements the clamping that the two-coordinate constructor applies.
 */
#include "KivoProtocol/wire/remote_input.h"

#include "Support/json/codec.h"

namespace kivo {

double clampedUnitFraction(double value) {
  // Negative zero also returns here; NaN fails both comparisons and falls through.
  if (value <= 0) return 0.0;
  if (value > 1) return 1.0;
  return value;
}

RemotePointerPoint::RemotePointerPoint(double x, double y) : x(clampedUnitFraction(x)), y(clampedUnitFraction(y)) {}

SUPPORT_JSON_DEFINE(RemotePointerPoint);

}  // namespace kivo
