// A remote host the user registers for SSH terminals and, optionally, a model server reached
// through it: where to connect, which stored credential (by reference only), the terminal types,
// what a preflight may run there, the last preflight's outcome. Plain values compared exactly;
// JSON keys are the field names, every non-optional field required, unknown keys ignored.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/union.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

// The profile's parts live at namespace scope (clang cannot default-construct a nested class with
// member initializers inside its enclosing class); SSHHostProfile names each of them.

// Which stored credential a connection uses; the reference names where the host application keeps
// it. No key material or password is ever a field. JSON: {"<case>": {"reference": "..."}}.
struct SSHHostProfileKeychainKey {
  std::string reference;
  friend bool operator==(const SSHHostProfileKeychainKey&, const SSHHostProfileKeychainKey&) = default;
};
struct SSHHostProfilePrivateKeyData {
  std::string reference;
  friend bool operator==(const SSHHostProfilePrivateKeyData&, const SSHHostProfilePrivateKeyData&) = default;
};
struct SSHHostProfilePassword {
  std::string reference;
  friend bool operator==(const SSHHostProfilePassword&, const SSHHostProfilePassword&) = default;
};
using SSHHostProfileAuthMethod =
    std::variant<SSHHostProfileKeychainKey, SSHHostProfilePrivateKeyData, SSHHostProfilePassword>;

struct SSHHostProfileTerminal {
  std::string preferredTERM;
  std::optional<std::string> ghosttyCompatibleTERM;
  std::string fallbackTERM;
  friend bool operator==(const SSHHostProfileTerminal&, const SSHHostProfileTerminal&) = default;
};

SUPPORT_JSON_STRING_ENUM(SSHHostProfileInstallScope, (userHomeOnly, "userHomeOnly"));
SUPPORT_JSON_STRING_ENUM(SSHHostProfileAllowedRemoteCommandsPolicy, (none, "none"), (preflightOnly, "preflightOnly"),
                         (modelPreflight, "model_preflight"));

struct SSHHostProfilePreflight {
  bool ensureTerminfo = false;
  SSHHostProfileInstallScope installScope = SSHHostProfileInstallScope::userHomeOnly;
  SSHHostProfileAllowedRemoteCommandsPolicy allowedRemoteCommandsPolicy =
      SSHHostProfileAllowedRemoteCommandsPolicy::none;
  friend bool operator==(const SSHHostProfilePreflight&, const SSHHostProfilePreflight&) = default;
};

SUPPORT_JSON_STRING_ENUM(SSHHostProfilePreflightResult, (ready, "ready"), (needsTerminfo, "needsTerminfo"),
                         (authMissing, "authMissing"), (error, "error"), (unknown, "unknown"));

struct SSHHostProfileStatus {
  std::optional<support::Date> lastPreflightAt;
  SSHHostProfilePreflightResult lastResult = SSHHostProfilePreflightResult::unknown;
  std::optional<bool> cachedRemoteHasTerminfo;
  std::optional<std::string> lastError;
  friend bool operator==(const SSHHostProfileStatus&, const SSHHostProfileStatus&) = default;
};

SUPPORT_JSON_STRING_ENUM(SSHHostProfileModelEndpointTransport, (korvaneHandoff, "korvaneHandoff"),
                         (sshForwardedOpenAICompatible, "sshForwardedOpenAICompatible"));

struct SSHHostProfileModelEndpoint {
  using Transport = SSHHostProfileModelEndpointTransport;

  std::string displayName;
  std::string providerID;  // "ollama" (trimmed, any case) selects its own probe path
  std::string baseURL;     // as the remote host sees it
  std::string defaultModel;
  Transport transport = Transport::korvaneHandoff;
  std::optional<std::int64_t> localForwardPort;
  bool requiresExplicitApproval = false;
  friend bool operator==(const SSHHostProfileModelEndpoint&, const SSHHostProfileModelEndpoint&) = default;
};

struct SSHHostProfile {
  using KeychainKey = SSHHostProfileKeychainKey;
  using PrivateKeyData = SSHHostProfilePrivateKeyData;
  using Password = SSHHostProfilePassword;
  using AuthMethod = SSHHostProfileAuthMethod;
  using Terminal = SSHHostProfileTerminal;
  using InstallScope = SSHHostProfileInstallScope;
  using AllowedRemoteCommandsPolicy = SSHHostProfileAllowedRemoteCommandsPolicy;
  using Preflight = SSHHostProfilePreflight;
  using PreflightResult = SSHHostProfilePreflightResult;
  using Status = SSHHostProfileStatus;
  using ModelEndpoint = SSHHostProfileModelEndpoint;

  support::Uuid id;
  std::string displayName;
  std::string host;  // stored as given: nothing here checks host, port or user name
  std::int64_t port = 0;
  std::string username;
  AuthMethod authMethod;
  Terminal terminal;
  Preflight preflight;
  Status status;
  std::optional<ModelEndpoint> modelEndpoint;

  // The terminal type the terminal preflight checks and, when allowed, installs.
  const std::string& terminfoNameToEnsure() const { return terminal.preferredTERM; }

  friend bool operator==(const SSHHostProfile&, const SSHHostProfile&) = default;
};

// The variant gets no toJSON/fromJSON of its own: each case converts to it, and would pick them.
constexpr auto jsonUnion(const SSHHostProfileAuthMethod*) {
  return support::json::oneKeyUnionTable("AuthMethod", {{"keychainKey"}, {"privateKeyData"}, {"password"}});
}

BOOST_DESCRIBE_STRUCT(SSHHostProfileKeychainKey, (), (reference))
BOOST_DESCRIBE_STRUCT(SSHHostProfilePrivateKeyData, (), (reference))
BOOST_DESCRIBE_STRUCT(SSHHostProfilePassword, (), (reference))
BOOST_DESCRIBE_STRUCT(SSHHostProfileTerminal, (), (preferredTERM, ghosttyCompatibleTERM, fallbackTERM))
BOOST_DESCRIBE_STRUCT(SSHHostProfilePreflight, (), (ensureTerminfo, installScope, allowedRemoteCommandsPolicy))
BOOST_DESCRIBE_STRUCT(SSHHostProfileStatus, (), (lastPreflightAt, lastResult, cachedRemoteHasTerminfo, lastError))
BOOST_DESCRIBE_STRUCT(SSHHostProfileModelEndpoint, (),
                      (displayName, providerID, baseURL, defaultModel, transport, localForwardPort,
                       requiresExplicitApproval))
BOOST_DESCRIBE_STRUCT(SSHHostProfile, (),
                      (id, displayName, host, port, username, authMethod, terminal, preflight, status, modelEndpoint))

SUPPORT_JSON_DECLARE(SSHHostProfileTerminal);
SUPPORT_JSON_DECLARE(SSHHostProfilePreflight);
SUPPORT_JSON_DECLARE(SSHHostProfileStatus);
SUPPORT_JSON_DECLARE(SSHHostProfileModelEndpoint);
SUPPORT_JSON_DECLARE(SSHHostProfile);

}  // namespace kivo
