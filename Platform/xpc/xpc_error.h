// Why an inter-process call failed at the transport: one enumeration with a stable snake_case
// code and one sentence per case, plus Result<T>, the return type of every fallible call in
// platform::xpc. Failures of the service's own work never appear here: they travel inside
// replies (a message text), as the calls' reply convention says.
#pragma once

#include <string>
#include <string_view>

#include "Support/result/basic_result.h"

namespace platform::xpc {

enum class XPCError {
  connectionInvalid,   // refused by the service, closed, or broken
  serviceUnavailable,  // nothing listens and the service could not be started
  endpointUnsafe,      // the runtime directory is not private to this user
  replyDropped,        // the service let go of a call without answering it
  methodUnknown,       // the exported interface has no such method
  argumentsInvalid,    // a payload where none is taken, or none where one is required
  messageTooLarge,     // a frame above the transport's cap
  protocolViolation,   // bytes that are not a frame of this protocol
  timedOut,            // no reply within the caller's time limit
  activationInvalid,   // LISTEN_FDS/LISTEN_PID do not describe one listening socket for us
};

std::string_view errorCode(XPCError error);
std::string_view errorMessage(XPCError error);

struct Failure {
  XPCError error = XPCError::connectionInvalid;
  std::string detail;  // may be empty; never holds payload bytes

  std::string describe() const;
};

template <class T>
class [[nodiscard]] Result : public support::BasicResult<T, Failure> {
 public:
  using support::BasicResult<T, Failure>::BasicResult;
  Result(XPCError error) : support::BasicResult<T, Failure>(Failure{error, {}}) {}  // NOLINT: implicit by design
  XPCError error() const { return this->failure().error; }
};

class [[nodiscard]] Status : public support::BasicStatus<Failure> {
 public:
  using support::BasicStatus<Failure>::BasicStatus;
  Status(XPCError error) : support::BasicStatus<Failure>(Failure{error, {}}) {}  // NOLINT: implicit by design
  XPCError error() const { return failure().error; }
};

}  // namespace platform::xpc
