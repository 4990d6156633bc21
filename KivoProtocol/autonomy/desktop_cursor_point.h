// A point on the screen, two coordinates in the producer's own unit and origin: the desktop
// agent's cursor location and the point at which computer-use records act. Both keys are required
// JSON numbers; other keys are ignored; nothing converts or bounds the values.
#pragma once

#include <boost/describe/class.hpp>

#include "Support/json/declare.h"

namespace kivo {

struct KivoDesktopCursorPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const KivoDesktopCursorPoint&, const KivoDesktopCursorPoint&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoDesktopCursorPoint, (), (x, y))
SUPPORT_JSON_DECLARE(KivoDesktopCursorPoint);

}  // namespace kivo
