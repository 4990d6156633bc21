// How the host application can be reached from outside, as it reports to companions: connected
// clients, the SSH session, remote access mode and transport, cellular reconnection, offline
// command queue, paired wake and open, continuity, panic and rollback. A plain value; an absent
// optional Boolean means "not reported" and differs from false.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoPlatformRemoteConnectionState {
  std::int64_t connectedClients = 0;
  std::string sshSession;
  std::optional<std::string> remoteAccessMode = std::nullopt;
  std::optional<std::string> remoteTransportStatus = std::nullopt;
  std::optional<std::string> remoteEndpointHint = std::nullopt;
  std::optional<bool> remoteAccessTokenSaved = std::nullopt;
  std::optional<bool> pairedWakeAllowed = std::nullopt;
  std::optional<bool> pairedWakeStartupRegistered = std::nullopt;
  std::optional<std::string> cellularReconnectStatus = std::nullopt;
  std::optional<std::int64_t> queuedOfflineCommandCount = std::nullopt;
  std::optional<support::Date> lastReconnectAttemptAt = std::nullopt;
  std::optional<std::string> pairedOpenAction = std::nullopt;
  std::optional<std::string> pairedOpenDetail = std::nullopt;
  std::optional<std::string> continuitySummary = std::nullopt;
  std::optional<bool> operatorPanicAvailable = std::nullopt;
  std::optional<bool> rollbackAvailable = std::nullopt;
  std::optional<std::string> rollbackDetail = std::nullopt;

  friend bool operator==(const KivoPlatformRemoteConnectionState& a, const KivoPlatformRemoteConnectionState& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformRemoteConnectionState, (),
                      (connectedClients, sshSession, remoteAccessMode, remoteTransportStatus, remoteEndpointHint,
                       remoteAccessTokenSaved, pairedWakeAllowed, pairedWakeStartupRegistered, cellularReconnectStatus,
                       queuedOfflineCommandCount, lastReconnectAttemptAt, pairedOpenAction, pairedOpenDetail,
                       continuitySummary, operatorPanicAvailable, rollbackAvailable, rollbackDetail))
SUPPORT_JSON_DECLARE(KivoPlatformRemoteConnectionState);

}  // namespace kivo
