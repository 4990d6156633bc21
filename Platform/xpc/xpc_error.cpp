/*
 * Maps an XPCError to a pair of texts in one switch, from which errorCode takes the short code and
 * errorMessage the sentence that Failure::describe extends with its detail.
 */
#include "Platform/xpc/xpc_error.h"

namespace platform::xpc {

namespace {

struct ErrorText {
  std::string_view code;
  std::string_view message;
};

// The views refer to string literals, so they stay valid after the call. Without a default label,
// compilers can warn about an enumerator that has no text.
ErrorText textOf(XPCError error) {
  switch (error) {
    case XPCError::connectionInvalid: return {"connection_invalid", "The connection to the service was invalidated."};
    case XPCError::serviceUnavailable: return {"service_unavailable", "The service could not be reached or started."};
    case XPCError::endpointUnsafe: return {"endpoint_unsafe", "The service directory is not private to this user."};
    case XPCError::replyDropped: return {"reply_dropped", "The service did not answer the call."};
    case XPCError::methodUnknown: return {"method_unknown", "The service's interface has no such method."};
    case XPCError::argumentsInvalid: return {"arguments_invalid", "The call's arguments do not match the method."};
    case XPCError::messageTooLarge: return {"message_too_large", "The message exceeds the transport's size limit."};
    case XPCError::protocolViolation:
      return {"protocol_violation", "The peer sent bytes that are not a message of this protocol."};
    case XPCError::timedOut: return {"timed_out", "The service did not answer in time."};
    case XPCError::activationInvalid:
      return {"activation_invalid", "The passed listening socket is missing or invalid."};
  }
  // Reached only by a value outside the enumerators above, such as one cast from an integer.
  return {"connection_invalid", "The connection to the service was invalidated."};
}

}  // namespace

std::string_view errorCode(XPCError error) { return textOf(error).code; }

std::string_view errorMessage(XPCError error) { return textOf(error).message; }

// With the detail "LISTEN_FDS is not 1", activationInvalid gives "The passed listening socket is
// missing or invalid. (LISTEN_FDS is not 1)"; an empty detail adds no parentheses.
std::string Failure::describe() const {
  std::string text(errorMessage(error));
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace platform::xpc
