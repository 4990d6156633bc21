// The two records of an interactive desktop session: what a companion asks of it
// (`KivoDesktopRequest`, also the line the runner host relays to the guest) and the session's
// state as the host application reports it (`KivoDesktopUpdate`). The request's shape check,
// the update's acceptance of a request, its frame-currency test and the one-line status text
// live here; decoding never applies them.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/base64/base64.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct KivoDesktopRequest {
  SUPPORT_JSON_NESTED_STRING_ENUM(Action, (status, "status"), (start, "start"), (stop, "stop"), (frame, "frame"),
                                  (click, "click"), (drag, "drag"), (type, "type"), (key, "key"));

  static constexpr std::size_t maximumTypedTextBytes = 4096;

  Action action = Action::status;
  std::optional<support::Uuid> sessionID{};
  std::optional<std::int64_t> frameID{};  // the update frame an input was aimed at
  std::optional<double> x{};              // fractions of the frame, 0 to 1
  std::optional<double> y{};
  std::optional<double> toX{};  // end of a drag
  std::optional<double> toY{};
  std::optional<std::string> text{};  // typed text, or the key name
  std::optional<bool> rightClick{};
  std::optional<bool> internetEnabled{};  // only meaningful on start

  // click, drag, type and key.
  bool isInput() const;
  // The shape check the runner host applies to every relayed line.
  bool isValid() const;

  friend bool operator==(const KivoDesktopRequest& a, const KivoDesktopRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoDesktopRequest, (),
                      (action, sessionID, frameID, x, y, toX, toY, text, rightClick, internetEnabled))
SUPPORT_JSON_DECLARE(KivoDesktopRequest);

struct KivoDesktopUpdate {
  SUPPORT_JSON_NESTED_STRING_ENUM(Status, (unavailable, "unavailable"), (stopped, "stopped"), (starting, "starting"),
                                  (running, "running"), (stopping, "stopping"), (failed, "failed"));

  // An input may aim at the current frame or one of the 12 before it.
  static constexpr std::uint64_t maximumFrameLag = 12;
  // A frame is current while it is at least 0 and less than this many seconds old.
  static constexpr double frameFreshness = 5;

  Status status = Status::unavailable;
  std::optional<support::Uuid> sessionID{};
  std::int64_t frameID = 0;
  std::optional<support::Date> frameAt{};
  std::optional<support::Bytes> jpeg{};
  std::string detail{};
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<bool> internetEnabled{};

  // Whether `request` may be applied to the session this update describes, at `now`.
  bool accepts(const KivoDesktopRequest& request, support::Date now) const;
  // A fresh frame of a running session, judged at the clock's current time.
  bool hasCurrentFrame(const support::Clock& clock = support::SystemClock::shared()) const;
  // The one-line status text a companion shows.
  std::string summary(bool isConnected, bool supported, support::Date now) const;

  friend bool operator==(const KivoDesktopUpdate& a, const KivoDesktopUpdate& b);
};
BOOST_DESCRIBE_STRUCT(KivoDesktopUpdate, (),
                      (status, sessionID, frameID, frameAt, jpeg, detail, width, height, internetEnabled))
SUPPORT_JSON_DECLARE(KivoDesktopUpdate);

}  // namespace kivo
