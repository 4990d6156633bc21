// A remote host the user registers for SSH terminals and, optionally, a model server reached
// through it: where to connect, which stored credential (by reference only), the terminal types,
// what a preflight may run there, the last preflight's outcome. Plain values compared exactly;
// JSON keys are the field names, every non-optional field required, unknown keys ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/describe/class.hpp>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/union.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct SSHHostProfile {
  // Which stored credential a connection uses; the reference names where the host application
  // keeps it. No key material or password is ever a field. JSON: {"<case>": {"reference": "..."}}.
  struct KeychainKey {
    std::string reference;
    friend bool operator==(const KeychainKey&, const KeychainKey&) = default;
  };
  struct PrivateKeyData {
    std::string reference;
    friend bool operator==(const PrivateKeyData&, const PrivateKeyData&) = default;
  };
  struct Password {
    std::string reference;
    friend bool operator==(const Password&, const Password&) = default;
  };
  using AuthMethod = std::variant<KeychainKey, PrivateKeyData, Password>;

  struct Terminal {
    std::string preferredTERM;
    std::optional<std::string> ghosttyCompatibleTERM;
    std::string fallbackTERM;
    friend bool operator==(const Terminal&, const Terminal&) = default;
  };

  SUPPORT_JSON_NESTED_STRING_ENUM(InstallScope, (userHomeOnly, "userHomeOnly"));
  SUPPORT_JSON_NESTED_STRING_ENUM(AllowedRemoteCommandsPolicy, (none, "none"), (preflightOnly, "preflightOnly"),
                                  (modelPreflight, "model_preflight"));

  struct Preflight {
    bool ensureTerminfo = false;
    InstallScope installScope = InstallScope::userHomeOnly;
    AllowedRemoteCommandsPolicy allowedRemoteCommandsPolicy = AllowedRemoteCommandsPolicy::none;
    friend bool operator==(const Preflight&, const Preflight&) = default;
  };

  SUPPORT_JSON_NESTED_STRING_ENUM(PreflightResult, (ready, "ready"), (needsTerminfo, "needsTerminfo"),
                                  (authMissing, "authMissing"), (error, "error"), (unknown, "unknown"));

  struct Status {
    std::optional<support::Date> lastPreflightAt;
    PreflightResult lastResult = PreflightResult::unknown;
    std::optional<bool> cachedRemoteHasTerminfo;
    std::optional<std::string> lastError;
    friend bool operator==(const Status&, const Status&) = default;
  };

  struct ModelEndpoint {
    SUPPORT_JSON_NESTED_STRING_ENUM(Transport, (korvaneHandoff, "korvaneHandoff"),
                                    (sshForwardedOpenAICompatible, "sshForwardedOpenAICompatible"));

    std::string displayName;
    std::string providerID;  // "ollama" (trimmed, any case) selects its own probe path
    std::string baseURL;     // as the remote host sees it
    std::string defaultModel;
    Transport transport = Transport::korvaneHandoff;
    std::optional<std::int64_t> localForwardPort;
    bool requiresExplicitApproval = false;
    friend bool operator==(const ModelEndpoint&, const ModelEndpoint&) = default;
  };

  support::Uuid id;
  std::string displayName;
  std::string host;     // stored as given: nothing here checks host, port or user name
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
constexpr auto jsonUnion(const SSHHostProfile::AuthMethod*) {
  return support::json::oneKeyUnionTable("AuthMethod", {{"keychainKey"}, {"privateKeyData"}, {"password"}});
}

BOOST_DESCRIBE_STRUCT(SSHHostProfile::KeychainKey, (), (reference))
BOOST_DESCRIBE_STRUCT(SSHHostProfile::PrivateKeyData, (), (reference))
BOOST_DESCRIBE_STRUCT(SSHHostProfile::Password, (), (reference))
BOOST_DESCRIBE_STRUCT(SSHHostProfile::Terminal, (), (preferredTERM, ghosttyCompatibleTERM, fallbackTERM))
BOOST_DESCRIBE_STRUCT(SSHHostProfile::Preflight, (), (ensureTerminfo, installScope, allowedRemoteCommandsPolicy))
BOOST_DESCRIBE_STRUCT(SSHHostProfile::Status, (),
                      (lastPreflightAt, lastResult, cachedRemoteHasTerminfo, lastError))
BOOST_DESCRIBE_STRUCT(SSHHostProfile::ModelEndpoint, (),
                      (displayName, providerID, baseURL, defaultModel, transport, localForwardPort,
                       requiresExplicitApproval))
BOOST_DESCRIBE_STRUCT(SSHHostProfile, (),
                      (id, displayName, host, port, username, authMethod, terminal, preflight, status,
                       modelEndpoint))

SUPPORT_JSON_DECLARE(SSHHostProfile::Terminal);
SUPPORT_JSON_DECLARE(SSHHostProfile::Preflight);
SUPPORT_JSON_DECLARE(SSHHostProfile::Status);
SUPPORT_JSON_DECLARE(SSHHostProfile::ModelEndpoint);
SUPPORT_JSON_DECLARE(SSHHostProfile);

}  // namespace kivo
