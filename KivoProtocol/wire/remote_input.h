// The vocabulary with which a companion drives the Mac's pointer and keyboard from afar: mouse
// buttons, modifier keys, named key commands and pointer positions given as fractions of the
// shared view. The point's initializer clamps each coordinate into 0...1 (NaN stays NaN);
// decoding stores the numbers as received, and NaN or an infinity cannot be encoded.
#pragma once

#include <boost/describe/class.hpp>

#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(RemotePointerButton, (left, "left"), (right, "right"));

SUPPORT_JSON_STRING_ENUM(RemoteKeyModifier, (command, "command"), (option, "option"), (control, "control"),
                         (shift, "shift"), (function, "function"));

SUPPORT_JSON_STRING_ENUM(RemoteKeyCommand, (returnKey, "returnKey"), (delete_, "delete"), (escape, "escape"),
                         (tab, "tab"), (arrowUp, "arrowUp"), (arrowDown, "arrowDown"), (arrowLeft, "arrowLeft"),
                         (arrowRight, "arrowRight"), (copy, "copy"), (paste, "paste"), (selectAll, "selectAll"),
                         (undo, "undo"));

// A value at or below 0 (negative zero and -infinity too) becomes +0, one above 1 becomes 1,
// anything else (NaN included) stays. Shared by every initializer that takes a view fraction.
double clampedUnitFraction(double value);

struct RemotePointerPoint {
  double x = 0;
  double y = 0;

  RemotePointerPoint() = default;
  // Clamps both coordinates.
  RemotePointerPoint(double x, double y);

  friend bool operator==(const RemotePointerPoint&, const RemotePointerPoint&) = default;
};
BOOST_DESCRIBE_STRUCT(RemotePointerPoint, (), (x, y))
SUPPORT_JSON_DECLARE(RemotePointerPoint);

}  // namespace kivo
