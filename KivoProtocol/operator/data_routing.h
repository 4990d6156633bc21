// The vocabulary and records of a data-routing decision: where user data would go, which kinds
// of data, how long it may be kept, and the evaluation that answers one request with a decision,
// the deciding reason, the destination's locality and one user-facing evidence sentence.
// Plain values with a strict JSON form; nothing is validated at construction or decoding.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

// The strings are the JSON form, so renaming an enumerator leaves stored data readable while
// changing a string does not. The routing policy treats the first four as local, the paired hub as
// paired-local and the rest as remote. A destination added here counts as remote and needs consent
// until the policy gets a rule for it.
SUPPORT_JSON_STRING_ENUM(KivoDataDestination,
                         (currentProcess, "current_process"),
                         (localStorage, "local_storage"),
                         (localHelper, "local_helper"),
                         (loopbackRuntime, "loopback_runtime"),
                         (pairedKivoHub, "paired_kivohub"),
                         (localNetworkService, "local_network_service"),
                         (remoteModelProvider, "remote_model_provider"),
                         (connectorMCP, "connector_mcp"),
                         (telemetryCrash, "telemetry_crash"),
                         (userExport, "user_export"));

// The policy has rules for five of these: secrets, device identity, memory, receipt evidence and
// diagnostic support. The other six do not affect the outcome, and neither will a new class until
// a rule names it.
SUPPORT_JSON_STRING_ENUM(KivoDataClass,
                         (intentPrompt, "intent_prompt"),
                         (conversation, "conversation"),
                         (memory, "memory"),
                         (workspaceMetadata, "workspace_metadata"),
                         (workspaceContent, "workspace_content"),
                         (screenVision, "screen_vision"),
                         (artifact, "artifact"),
                         (receiptEvidence, "receipt_evidence"),
                         (diagnosticSupport, "diagnostic_support"),
                         (secretCredential, "secret_credential"),
                         (deviceIdentity, "device_identity"));

// Derived from the destination alone, never from trust or consent. A local network service
// therefore counts as remote even when it is trusted.
SUPPORT_JSON_STRING_ENUM(KivoDataLocality, (local, "local"), (pairedLocal, "paired_local"), (remote, "remote"));

// The policy answers `ask` where explicit consent is the missing piece; the same request with
// consent set no longer gets that answer. `redactThenAllow` is a conditional release that comes
// with a redaction profile, so callers must not handle it like `allow`.
SUPPORT_JSON_STRING_ENUM(KivoDataRoutingDecision,
                         (allow, "allow"),
                         (block, "block"),
                         (ask, "ask"),
                         (redactThenAllow, "redact_then_allow"));

// Copied into the evaluation without influencing the decision; no value here makes an expiry
// mandatory.
SUPPORT_JSON_STRING_ENUM(KivoDataRetention,
                         (ephemeral, "ephemeral"),
                         (session, "session"),
                         (bounded, "bounded"),
                         (userControlled, "user_controlled"));

// One evaluation carries at most one profile, and receipt wins when support data is present as
// well.
SUPPORT_JSON_STRING_ENUM(KivoDataRedactionProfile,
                         (minimumSupport, "minimum_support"),
                         (minimumReceipt, "minimum_receipt"));

// Reasons do not map one to one to situations. `localDestination` also explains an allowed paired
// hub, and `invalidRequest` covers an empty scope, an empty class list and an expiry that cannot
// be parsed.
SUPPORT_JSON_STRING_ENUM(KivoDataRoutingReason,
                         (localDestination, "local_destination"),
                         (pairedDeviceUntrusted, "paired_device_untrusted"),
                         (localNetworkUntrusted, "local_network_untrusted"),
                         (cloudRequestsBlocked, "cloud_requests_blocked"),
                         (destinationIdentityRequired, "destination_identity_required"),
                         (explicitConsentRequired, "explicit_consent_required"),
                         (remoteMemorySharingDisabled, "remote_memory_sharing_disabled"),
                         (secretNoEgress, "secret_no_egress"),
                         (telemetryDisabled, "telemetry_disabled"),
                         (expired, "expired"),
                         (redactionRequired, "redaction_required"),
                         (consentedDestination, "consented_destination"),
                         (invalidRequest, "invalid_request"));

// One planned route together with the user's current privacy settings.
struct KivoDataRoutingRequest {
  // The version of the policy that evaluations carry.
  static constexpr std::int64_t currentPolicyVersion = 1;

  // A default-constructed request is blocked as invalid despite its local destination, because
  // scope and data classes start empty.
  KivoDataDestination destination = KivoDataDestination::currentProcess;
  std::vector<KivoDataClass> dataClasses;  // order and repetition mean nothing to the policy
  std::string scope;
  KivoDataRetention retention = KivoDataRetention::ephemeral;
  // Either identifier is enough, and the policy demands one just for model providers and MCP
  // connectors. A present but empty string counts as given.
  std::optional<std::string> serviceID;
  std::optional<std::string> providerID;
  // Not needed for local destinations. It does not override a missing trust flag, a blocking
  // setting or the ban on secrets.
  bool explicitConsent = false;
  bool pairedDeviceTrusted = false;
  bool localNetworkTrusted = false;
  // Consulted for model providers and MCP connectors, not for local network services, telemetry or
  // exports.
  bool cloudRequestsBlocked = false;
  // Needed in addition to consent when memory is sent to a remote destination.
  bool remoteMemorySharingEnabled = false;
  bool telemetryEnabled = false;
  // Absent means the route does not expire; a text that cannot be parsed blocks the route instead
  // of being ignored.
  std::optional<std::string> expiresAt;  // an internet date-time text, kept as given

  bool operator==(const KivoDataRoutingRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoDataRoutingRequest, (),
                      (destination, dataClasses, scope, retention, serviceID, providerID, explicitConsent,
                       pairedDeviceTrusted, localNetworkTrusted, cloudRequestsBlocked, remoteMemorySharingEnabled,
                       telemetryEnabled, expiresAt))
SUPPORT_JSON_DECLARE(KivoDataRoutingRequest);

// A self-contained record of one routing decision, repeating the request's identifying fields.
struct KivoDataRoutingEvaluation {
  std::int64_t policyVersion = KivoDataRoutingRequest::currentPolicyVersion;
  // The defaults are the closed state: an evaluation that nobody filled in reads as blocked for an
  // invalid request.
  KivoDataRoutingDecision decision = KivoDataRoutingDecision::block;
  std::optional<KivoDataDestination> destination;
  KivoDataLocality locality = KivoDataLocality::local;
  KivoDataRoutingReason reason = KivoDataRoutingReason::invalidRequest;
  // The policy puts exactly one sentence here, whatever the decision.
  std::vector<std::string> evidence;
  std::optional<std::string> scope;
  std::optional<KivoDataRetention> retention;
  std::optional<std::string> expiresAt;
  std::optional<std::string> serviceID;
  std::optional<std::string> providerID;
  bool explicitConsent = false;
  std::optional<KivoDataRedactionProfile> redactionProfile;  // only with redact_then_allow

  bool operator==(const KivoDataRoutingEvaluation&) const = default;
};
// Boost.Describe sees just the members listed here, so a new field must be added by hand, while
// the defaulted equality picks it up by itself.
BOOST_DESCRIBE_STRUCT(KivoDataRoutingEvaluation, (),
                      (policyVersion, decision, destination, locality, reason, evidence, scope, retention, expiresAt,
                       serviceID, providerID, explicitConsent, redactionProfile))
SUPPORT_JSON_DECLARE(KivoDataRoutingEvaluation);

}  // namespace kivo
