// One page action of the assistant's browser that waits for the user's decision (a spotlight):
// which action, on which element, tab and snapshot, how risky, where it lies on the page and how
// far it got. Carried by the web-operator summary, the companion's screen-stream state and every
// screen-stream frame header. Plain values: decoding takes what it reads (a rectangle unclamped),
// texts compare byte for byte, rectangles as doubles (a NaN is unequal to itself).
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoBrowserSpotlightState, (waiting, "waiting"), (executing, "executing"),
                         (completed, "completed"), (denied, "denied"), (failed, "failed"));

// A rectangle in coordinates of the unit square.
struct KivoBrowserNormalizedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // Keeps the rectangle inside the unit square: x and y into [0, 1], then width and height into
  // [0, 1 - x] and [0, 1 - y]. Ordered comparisons only, so a NaN passes through unchanged.
  static KivoBrowserNormalizedRect make(double x, double y, double width, double height);

  friend bool operator==(const KivoBrowserNormalizedRect&, const KivoBrowserNormalizedRect&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserNormalizedRect, (), (x, y, width, height))
SUPPORT_JSON_DECLARE(KivoBrowserNormalizedRect);

struct KivoBrowserSpotlightSummary {
  std::string approvalID;
  std::string actionID;
  std::string actionTitle;
  std::string targetLabel;
  std::optional<std::string> targetRef;
  std::string risk;  // free text
  std::optional<std::string> origin;
  std::optional<std::string> approvalScope;  // free text
  std::string sessionID;
  std::string tabID;
  std::optional<std::string> snapshotID;
  std::optional<KivoBrowserNormalizedRect> normalizedRect;
  KivoBrowserSpotlightState state = KivoBrowserSpotlightState::waiting;
  support::Date requestedAt;
  std::optional<support::Date> expiresAt;

  friend bool operator==(const KivoBrowserSpotlightSummary&, const KivoBrowserSpotlightSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserSpotlightSummary, (),
                      (approvalID, actionID, actionTitle, targetLabel, targetRef, risk, origin, approvalScope,
                       sessionID, tabID, snapshotID, normalizedRect, state, requestedAt, expiresAt))
SUPPORT_JSON_DECLARE(KivoBrowserSpotlightSummary);

}  // namespace kivo
