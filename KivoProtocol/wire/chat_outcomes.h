// The two chat outcomes the host application reports to companions: how a chat cancel request
// ended (it repeats the request's three ids) and which chat session was created. Initializers
// normalise the session id like the chat requests' do; decoding stores every value as received.
#pragma once

#include <boost/describe/class.hpp>
#include <string>
#include <string_view>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct KivoChatCancelResult {
  SUPPORT_JSON_NESTED_STRING_ENUM(Status, (stopped, "stopped"), (notActive, "notActive"), (uncertain, "uncertain"),
                                  (rejected, "rejected"));

  support::Uuid operationID{};
  std::string sessionID{};
  support::Uuid requestID{};
  Status status = Status::stopped;

  KivoChatCancelResult() = default;
  // Stores the session id normalised (normalizedChatSessionID).
  KivoChatCancelResult(support::Uuid operationID, std::string_view sessionID, support::Uuid requestID, Status status);

  friend bool operator==(const KivoChatCancelResult& a, const KivoChatCancelResult& b);
};
BOOST_DESCRIBE_STRUCT(KivoChatCancelResult, (), (operationID, sessionID, requestID, status))
SUPPORT_JSON_DECLARE(KivoChatCancelResult);

struct KivoChatSessionCreatedResult {
  support::Uuid operationID{};
  std::string sessionID{};

  KivoChatSessionCreatedResult() = default;
  // Stores the session id normalised (normalizedChatSessionID).
  KivoChatSessionCreatedResult(support::Uuid operationID, std::string_view sessionID);

  friend bool operator==(const KivoChatSessionCreatedResult& a, const KivoChatSessionCreatedResult& b);
};
BOOST_DESCRIBE_STRUCT(KivoChatSessionCreatedResult, (), (operationID, sessionID))
SUPPORT_JSON_DECLARE(KivoChatSessionCreatedResult);

}  // namespace kivo
