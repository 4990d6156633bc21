// The messages of a terminal run a companion asks the host application for: the request, the
// status named in each update and the update itself. The library only carries them: no limits,
// no transitions between statuses. A run is named by the id of the envelope that asked for it,
// repeated as `requestId` (lower-case "d") in every update.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct TerminalCommandRequest {
  std::string command{};  // one text, not split into arguments
  std::optional<std::string> workingDirectory{};
  std::optional<std::int64_t> timeoutSeconds{};

  friend bool operator==(const TerminalCommandRequest& a, const TerminalCommandRequest& b);
};
BOOST_DESCRIBE_STRUCT(TerminalCommandRequest, (), (command, workingDirectory, timeoutSeconds))
SUPPORT_JSON_DECLARE(TerminalCommandRequest);

SUPPORT_JSON_STRING_ENUM(TerminalCommandStatus, (approvalRequired, "approvalRequired"), (denied, "denied"),
                         (running, "running"), (output, "output"), (completed, "completed"), (failed, "failed"),
                         (cancelled, "cancelled"));

struct TerminalCommandUpdate {
  support::Uuid requestId{};
  std::string command{};
  TerminalCommandStatus status = TerminalCommandStatus::approvalRequired;
  std::optional<std::string> message{};
  std::optional<std::string> outputChunk{};
  std::optional<std::int64_t> exitCode{};
  bool isFinal = false;  // its own field, not derived from the status

  friend bool operator==(const TerminalCommandUpdate& a, const TerminalCommandUpdate& b);
};
BOOST_DESCRIBE_STRUCT(TerminalCommandUpdate, (), (requestId, command, status, message, outputChunk, exitCode, isFinal))
SUPPORT_JSON_DECLARE(TerminalCommandUpdate);

}  // namespace kivo
