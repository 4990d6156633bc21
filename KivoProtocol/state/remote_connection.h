// How the host application can be reached from outside, as it reports to companions: connected
// clients, the SSH session, remote access mode and transport, cellular reconnection, offline
// command queue, paired wake and open, continuity, panic and rollback. A plain value; an absent
// optional Boolean means "not reported" and differs from false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoPlatformRemoteConnectionState {
  std::int64_t connectedClients = 0;
  std::string sshSession;
  std::optional<std::string> remoteAccessMode;
  std::optional<std::string> remoteTransportStatus;
  std::optional<std::string> remoteEndpointHint;
  std::optional<bool> remoteAccessTokenSaved;
  std::optional<bool> pairedWakeAllowed;
  std::optional<bool> pairedWakeStartupRegistered;
  std::optional<std::string> cellularReconnectStatus;
  std::optional<std::int64_t> queuedOfflineCommandCount;
  std::optional<support::Date> lastReconnectAttemptAt;
  std::optional<std::string> pairedOpenAction;
  std::optional<std::string> pairedOpenDetail;
  std::optional<std::string> continuitySummary;
  std::optional<bool> operatorPanicAvailable;
  std::optional<bool> rollbackAvailable;
  std::optional<std::string> rollbackDetail;

  friend bool operator==(const KivoPlatformRemoteConnectionState& a, const KivoPlatformRemoteConnectionState& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformRemoteConnectionState, (),
                      (connectedClients, sshSession, remoteAccessMode, remoteTransportStatus, remoteEndpointHint,
                       remoteAccessTokenSaved, pairedWakeAllowed, pairedWakeStartupRegistered,
                       cellularReconnectStatus, queuedOfflineCommandCount, lastReconnectAttemptAt, pairedOpenAction,
                       pairedOpenDetail, continuitySummary, operatorPanicAvailable, rollbackAvailable,
                       rollbackDetail))
SUPPORT_JSON_DECLARE(KivoPlatformRemoteConnectionState);

}  // namespace kivo
