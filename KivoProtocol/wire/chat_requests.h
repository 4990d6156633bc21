// The small requests with which a companion drives the conversation: one-tap quick actions, the
// delivery mode of a chat message, and a request to stop a running chat reply with the rule that
// decides whether its sender may stop it. Initializers normalise the session id; decoding stores
// every value as received. Texts compare under canonical equivalence, never folded or trimmed.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/uuid/uuid.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(QuickAction, (park, "park"), (quiet, "quiet"), (muteToggle, "muteToggle"),
                         (clipboard, "clipboard"));

// A chat message without a mode is a send.
SUPPORT_JSON_STRING_ENUM(KivoChatDeliveryMode, (send, "send"), (steer, "steer"));

// At most this many characters of a session id survive the initializers' normalisation.
inline constexpr std::size_t kivoChatSessionIDMaximumCharacters = 128;

// The session id as both initializers store it: white space and line breaks trimmed from both
// ends, then at most its first 128 characters (grapheme clusters, not bytes).
std::string normalizedChatSessionID(std::string_view sessionID);

struct KivoChatCancelRequest {
  support::Uuid operationID{};  // the id of the envelope that carries the request
  std::string sessionID{};
  support::Uuid requestID{};  // the running chat request to stop

  KivoChatCancelRequest() = default;
  // Stores the session id normalised.
  KivoChatCancelRequest(support::Uuid operationID, std::string_view sessionID, support::Uuid requestID);

  friend bool operator==(const KivoChatCancelRequest& a, const KivoChatCancelRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoChatCancelRequest, (), (operationID, sessionID, requestID))
SUPPORT_JSON_DECLARE(KivoChatCancelRequest);

// The receiver's record of who owns a running chat request; never encoded.
struct KivoChatCancelOwner {
  std::string sessionID{};
  support::Uuid requestID{};
  std::string authenticatedPeerID{};  // the peer the transport authenticated for the chat request

  KivoChatCancelOwner() = default;
  // Stores the session id normalised like the cancel request's.
  KivoChatCancelOwner(std::string_view sessionID, support::Uuid requestID, std::string authenticatedPeerID);

  friend bool operator==(const KivoChatCancelOwner& a, const KivoChatCancelOwner& b);
};
BOOST_DESCRIBE_STRUCT(KivoChatCancelOwner, (), (sessionID, requestID, authenticatedPeerID))

struct KivoChatCancelAuthorization {
  // Whether a decoded cancel request, carried by the envelope `envelopeID` from a sender the
  // transport authenticated as `authenticatedPeerID` (absent when it authenticated none), may stop
  // the running request that `owner` describes. Every mismatch answers false; no side effects.
  static bool authorizes(const KivoChatCancelRequest& request, const support::Uuid& envelopeID,
                         const std::optional<std::string>& authenticatedPeerID, const KivoChatCancelOwner& owner);
};

}  // namespace kivo
