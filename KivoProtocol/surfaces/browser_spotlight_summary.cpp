/*
 * Clamps rectangles to the unit square and defines the spotlight's JSON coding.
 */
#include "KivoProtocol/surfaces/browser_spotlight_summary.h"

#include "Support/json/codec.h"

namespace kivo {

KivoBrowserNormalizedRect KivoBrowserNormalizedRect::make(double x, double y, double width, double height) {
  if (x <= 0) x = 0;
  if (x > 1) x = 1;
  if (y <= 0) y = 0;
  if (y > 1) y = 1;
  if (width <= 0) width = 0;
  // Needs the clamped x: for x 1.5 and width 0.3, x becomes 1 and width 0.
  if ((1 - x) < width) width = 1 - x;
  if (height <= 0) height = 0;
  if ((1 - y) < height) height = 1 - y;
  return {x, y, width, height};
}

SUPPORT_JSON_DEFINE(KivoBrowserNormalizedRect);
SUPPORT_JSON_DEFINE(KivoBrowserSpotlightSummary);

}  // namespace kivo
