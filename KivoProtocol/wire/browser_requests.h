// The requests with which a companion steers the browser the host application runs for it: page
// actions, spotlight decisions, taps, typing, scrolling and the hand-off of a web address, with
// the rules that decide what may be opened: freshness, strict address validation, the
// private-network test and turning typed text into an address. Initializers clamp; decoding
// stores every value as received. None of the rules fails: a refusal is absent or false.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/url/url_components.h"
#include "Support/uuid/uuid.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoBrowserAction, (scrollUp, "scrollUp"), (scrollDown, "scrollDown"), (back, "back"),
                         (forward, "forward"), (reload, "reload"));

// "Scroll up", "Scroll down", "Go back", "Go forward", "Reload page".
std::string_view title(KivoBrowserAction action);

struct KivoBrowserActionRequest {
  KivoBrowserAction action = KivoBrowserAction::scrollUp;
  std::optional<std::string> sessionID{};
  std::optional<std::string> tabID{};

  friend bool operator==(const KivoBrowserActionRequest& a, const KivoBrowserActionRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoBrowserActionRequest, (), (action, sessionID, tabID))
SUPPORT_JSON_DECLARE(KivoBrowserActionRequest);

SUPPORT_JSON_STRING_ENUM(KivoBrowserSpotlightDecision, (allowOnce, "allowOnce"), (stop, "stop"));

// The user's answer to a pending spotlight approval, tied to the snapshot and the screen-stream
// frame that were on screen when the user decided.
struct KivoBrowserSpotlightDecisionRequest {
  std::string approvalID{};
  std::string actionID{};
  std::string sessionID{};
  std::string tabID{};
  std::optional<std::string> snapshotID{};
  std::optional<std::string> renderedStreamID{};
  std::optional<std::int64_t> renderedFrameSequence{};
  std::optional<support::Date> renderedFrameAt{};
  KivoBrowserSpotlightDecision decision = KivoBrowserSpotlightDecision::allowOnce;

  friend bool operator==(const KivoBrowserSpotlightDecisionRequest& a, const KivoBrowserSpotlightDecisionRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoBrowserSpotlightDecisionRequest, (),
                      (approvalID, actionID, sessionID, tabID, snapshotID, renderedStreamID, renderedFrameSequence,
                       renderedFrameAt, decision))
SUPPORT_JSON_DECLARE(KivoBrowserSpotlightDecisionRequest);

// A web address the browser rules hand on: the text it was read from and the parts read from it.
struct KivoBrowserURL {
  std::string absoluteString{};
  support::url::URLComponents components{};

  friend bool operator==(const KivoBrowserURL&, const KivoBrowserURL&) = default;
};

SUPPORT_JSON_STRING_ENUM(KivoBrowserHandoffSource, (kivoHubShare, "kivoHubShare"), (appIntent, "appIntent"),
                         (deepLink, "deepLink"));

// A request to open one web address, as the user gave it.
struct KivoBrowserOpenRequest {
  static constexpr std::size_t maximumURLLength = 2048;  // characters of the trimmed address
  static constexpr double maximumAge = 900;              // seconds
  static constexpr double maximumFutureSkew = 60;        // seconds

  support::Uuid requestID{};
  std::string url{};
  KivoBrowserHandoffSource source = KivoBrowserHandoffSource::kivoHubShare;
  support::Date requestedAt{};

  // At most 60 seconds ahead of `now` and at most 900 seconds old, both inclusive; NaN is stale.
  bool isFresh(support::Date now) const;
  // The trimmed address when it is at most 2048 characters, parses strictly, is http or https
  // (any letter case), has a non-empty host and no user or password part; else absent.
  std::optional<KivoBrowserURL> validatedURL() const;
  // A validated address that is not a private-network destination.
  bool isSafeForRemoteHandoff() const;
  // Whether the address points at this machine, the local network or a reserved range, judged
  // on its host the way browsers and resolvers read it (shorthand and octal IPv4 forms,
  // IPv4-mapped IPv6, percent-encoding and a trailing dot included). No host: true.
  static bool isPrivateNetworkDestination(const support::url::URLComponents& url);

  friend bool operator==(const KivoBrowserOpenRequest& a, const KivoBrowserOpenRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoBrowserOpenRequest, (), (requestID, url, source, requestedAt))
SUPPORT_JSON_DECLARE(KivoBrowserOpenRequest);

struct KivoBrowserAddress {
  // Where typed text that is no address is searched for: an https address with the path "/",
  // no user, query or fragment; the text goes into its query as the item "q".
  static constexpr std::string_view defaultWebSearchEndpoint = "https://duckduckgo.com/";

  // Text a user typed, untrimmed, as an address: itself when it parses (invalid characters
  // percent-encoded) with a scheme; "https://" put in front when it holds a "." and no space;
  // otherwise a web search for the whole text. Absent when none of these can be formed, also
  // when `webSearchEndpoint` is not an endpoint as described above.
  static std::optional<KivoBrowserURL> url(std::string_view text,
                                           std::string_view webSearchEndpoint = defaultWebSearchEndpoint);
};

struct KivoBrowserTapRequest {
  std::string sessionID{};
  std::string tabID{};
  double x = 0;
  double y = 0;

  KivoBrowserTapRequest() = default;
  // Clamps x and y into 0...1 like a remote pointer point.
  KivoBrowserTapRequest(std::string sessionID, std::string tabID, double x, double y);

  friend bool operator==(const KivoBrowserTapRequest& a, const KivoBrowserTapRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoBrowserTapRequest, (), (sessionID, tabID, x, y))
SUPPORT_JSON_DECLARE(KivoBrowserTapRequest);

struct KivoBrowserTypeRequest {
  // A published limit for the receiver; neither the initializer nor decoding applies it.
  static constexpr std::size_t maximumTextLength = 1000;

  std::string sessionID{};
  std::string tabID{};
  std::string text{};
  bool submit = false;

  friend bool operator==(const KivoBrowserTypeRequest& a, const KivoBrowserTypeRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoBrowserTypeRequest, (), (sessionID, tabID, text, submit))
SUPPORT_JSON_DECLARE(KivoBrowserTypeRequest);

struct KivoBrowserScrollRequest {
  static constexpr double maximumDeltaY = 4000;

  std::string sessionID{};
  std::string tabID{};
  double deltaY = 0;

  KivoBrowserScrollRequest() = default;
  // Clamps deltaY into -4000...4000 (NaN stays NaN).
  KivoBrowserScrollRequest(std::string sessionID, std::string tabID, double deltaY);

  friend bool operator==(const KivoBrowserScrollRequest& a, const KivoBrowserScrollRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoBrowserScrollRequest, (), (sessionID, tabID, deltaY))
SUPPORT_JSON_DECLARE(KivoBrowserScrollRequest);

}  // namespace kivo
