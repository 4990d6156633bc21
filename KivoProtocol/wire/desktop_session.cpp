/*
 * Checks the shape of desktop requests, decides which of them a session's state admits, and words
 * that state in one line. Acceptance runs the shape check first and depends on it, since it later
 * reads the frame number without a guard. Acceptance, the current-frame query and the running text
 * share one freshness test, so they agree on when a picture is too old.
 */
#include "KivoProtocol/wire/desktop_session.h"

#include <array>
#include <cmath>
#include <string_view>

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {
namespace {

using Action = KivoDesktopRequest::Action;
using Status = KivoDesktopUpdate::Status;

// An absent value fails; both ends pass, so a click exactly on an edge is valid.
bool isUnitFraction(const std::optional<double>& value) {
  return value && std::isfinite(*value) && *value >= 0 && *value <= 1;
}

bool isKeyName(std::string_view text) {
  static constexpr std::array<std::string_view, 9> names = {"return", "escape", "tab",   "backspace", "up",
                                                            "down",   "left",   "right", "home"};
  for (std::string_view name : names) {
    if (text == name) return true;
  }
  return false;
}

// At least 0 and below 5 seconds old; NaN and frames dated in the future are not fresh.
bool frameIsFresh(const std::optional<support::Date>& frameAt, support::Date now) {
  if (!frameAt) return false;
  const double age = now.timeIntervalSince(*frameAt);
  return age >= 0 && age < KivoDesktopUpdate::frameFreshness;
}

}  // namespace

bool KivoDesktopRequest::isInput() const {
  return action == Action::click || action == Action::drag || action == Action::type || action == Action::key;
}

bool KivoDesktopRequest::isValid() const {
  // This stands before the early return below, so even a status request is refused when it asks
  // for internet. An explicit false counts the same as an absent value.
  if (internetEnabled.value_or(false) && action != Action::start) return false;
  if (action == Action::status || action == Action::start) return true;
  if (!sessionID) return false;
  if (action == Action::stop || action == Action::frame) return true;
  // Only the four inputs get this far. Frame 0, an update's default, cannot be aimed at.
  if (!frameID || *frameID < 1) return false;
  switch (action) {
    case Action::click: return isUnitFraction(x) && isUnitFraction(y);
    case Action::drag: return isUnitFraction(x) && isUnitFraction(y) && isUnitFraction(toX) && isUnitFraction(toY);
    case Action::type:
      // The limit counts bytes, so 4096 ASCII letters fit but only 2048 two-byte characters do.
      return text && !text->empty() && text->size() <= maximumTypedTextBytes && text->find('\0') == std::string::npos;
    case Action::key: return isKeyName(text.value_or(std::string()));
    default: return false;
  }
}

bool operator==(const KivoDesktopRequest& a, const KivoDesktopRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoDesktopRequest);

bool KivoDesktopUpdate::accepts(const KivoDesktopRequest& request, support::Date now) const {
  if (!request.isValid()) return false;
  if (request.action == Action::status || request.action == Action::start) return true;
  // The shape check guarantees the request a session here, so an update without one never matches.
  if (request.sessionID != sessionID) return false;
  // Stop and frame requests need only the matching session; a stale picture or a stopped state
  // does not block them.
  if (!request.isInput()) return true;
  if (status != Status::running) return false;
  // A valid input's frame is at least 1, so once it is known not to exceed ours the difference
  // cannot overflow.
  const std::int64_t requested = *request.frameID;
  if (requested > frameID) return false;
  const std::uint64_t lag = static_cast<std::uint64_t>(frameID) - static_cast<std::uint64_t>(requested);
  // With our frame at 112, an input aimed at 100 lags by 12 and passes; at 113 the lag is 13 and
  // it is refused.
  if (lag > maximumFrameLag) return false;
  return frameIsFresh(frameAt, now);
}

bool KivoDesktopUpdate::hasCurrentFrame(const support::Clock& clock) const {
  return status == Status::running && frameIsFresh(frameAt, clock.now());
}

std::string KivoDesktopUpdate::summary(bool isConnected, bool supported, support::Date now) const {
  // The order sets priority: a lost connection hides a missing feature, and both hide the
  // session's status.
  if (!isConnected) return "Waiting for your Mac";
  if (!supported) return "Needs a newer Wrenholt on your Mac";
  switch (status) {
    case Status::unavailable: return "Computer setup needed on your Mac";
    case Status::stopped: return "Ready for a fresh desktop session";
    case Status::starting: return "Waking Rilo\u2019s computer\u2026";
    case Status::running:
      if (!frameIsFresh(frameAt, now)) return "Waiting for a fresh desktop picture";
      return std::string("Kivo\u2019s Linux desktop \u00B7 ") +
             (internetEnabled.value_or(false) ? "Internet enabled" : "offline");
    case Status::stopping: return "Stopping the desktop session\u2026";
    case Status::failed: return "Computer needs a look";
  }
  // Reached only if the status holds a value outside its enumerators.
  return {};
}

bool operator==(const KivoDesktopUpdate& a, const KivoDesktopUpdate& b) { return support::json::canonicalEqual(a, b); }
SUPPORT_JSON_DEFINE(KivoDesktopUpdate);

}  // namespace kivo
