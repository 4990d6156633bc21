/*
 * Decides whether user data may go to a destination by running one request through an ordered
 * chain of checks, where the first one that applies returns the answer. Validity and expiry come
 * first, then the local shortcut, the ban on secrets and the rules of the particular destination;
 * remote routes that pass end in the shared consent, memory and redaction steps. The order decides
 * which reason the user sees, so moving a check changes results even if its condition stays the
 * same. Nothing is stored between calls, and the current time is passed in.
 */
#include "KivoProtocol/operator/data_routing_policy.h"

#include <algorithm>
#include <string_view>

namespace kivo {
namespace {

using Decision = KivoDataRoutingDecision;
using Reason = KivoDataRoutingReason;
using Destination = KivoDataDestination;

bool holds(const std::vector<KivoDataClass>& classes, KivoDataClass dataClass) {
  return std::find(classes.begin(), classes.end(), dataClass) != classes.end();
}

// Every answer is built here, so each one carries the request's identifying fields, even when it
// blocks an invalid request. The redaction profile starts empty, and the redacting branch fills it
// in afterwards.
KivoDataRoutingEvaluation decided(const KivoDataRoutingRequest& request, Decision decision, Reason reason,
                                  std::string_view evidence) {
  // Designated initialisers must follow the declaration order of the record's members, so
  // reordering the struct means reordering this list.
  return {.policyVersion = KivoDataRoutingRequest::currentPolicyVersion,
          .decision = decision,
          .destination = request.destination,
          .locality = KivoDataRoutingPolicy::locality(request.destination),
          .reason = reason,
          .evidence = {std::string(evidence)},
          .scope = request.scope,
          .retention = request.retention,
          .expiresAt = request.expiresAt,
          .serviceID = request.serviceID,
          .providerID = request.providerID,
          .explicitConsent = request.explicitConsent,
          .redactionProfile = std::nullopt};
}

// Consent, then the memory preference, then redaction of support and receipt data.
KivoDataRoutingEvaluation consentedRoute(const KivoDataRoutingRequest& request) {
  // Consent is asked for before the memory preference is looked at: memory without consent yields
  // `ask`, and the preference can still block the route once consent is given.
  if (!request.explicitConsent) {
    return decided(request, Decision::ask, Reason::explicitConsentRequired,
                   "This destination is outside the local process and has no recorded consent for the requested "
                   "scope.");
  }
  if (holds(request.dataClasses, KivoDataClass::memory) && !request.remoteMemorySharingEnabled) {
    return decided(request, Decision::block, Reason::remoteMemorySharingDisabled,
                   "The existing remote-memory-sharing preference is disabled for this route.");
  }
  // Kept in a variable because it also picks the profile: receipt evidence together with
  // diagnostic support gets the receipt profile.
  const bool receipts = holds(request.dataClasses, KivoDataClass::receiptEvidence);
  if (receipts || holds(request.dataClasses, KivoDataClass::diagnosticSupport)) {
    KivoDataRoutingEvaluation evaluation =
        decided(request, Decision::redactThenAllow, Reason::redactionRequired,
                "Support and receipt data may leave only as a minimum redacted projection.");
    evaluation.redactionProfile =
        receipts ? KivoDataRedactionProfile::minimumReceipt : KivoDataRedactionProfile::minimumSupport;
    return evaluation;
  }
  return decided(request, Decision::allow, Reason::consentedDestination,
                 "The requested remote route has an identified destination and explicit consent.");
}

}  // namespace

bool KivoDataRoutingPolicy::isLocalDestination(KivoDataDestination destination) {
  switch (destination) {
    case Destination::currentProcess:
    case Destination::localStorage:
    case Destination::localHelper:
    case Destination::loopbackRuntime: return true;
    // A destination added later is not local unless it is listed above, so it cannot slip through
    // the local shortcut in `evaluate`.
    default: return false;
  }
}

KivoDataLocality KivoDataRoutingPolicy::locality(KivoDataDestination destination) {
  if (isLocalDestination(destination)) return KivoDataLocality::local;
  if (destination == Destination::pairedKivoHub) return KivoDataLocality::pairedLocal;
  return KivoDataLocality::remote;
}

KivoDataRoutingEvaluation KivoDataRoutingPolicy::evaluate(const KivoDataRoutingRequest& request, support::Date now) {
  // Runs before the local shortcut, so even a route inside the current process needs a scope and
  // at least one data class.
  if (request.scope.empty() || request.dataClasses.empty()) {
    return decided(request, Decision::block, Reason::invalidRequest,
                   "The data-routing request has no bounded scope or data class.");
  }
  if (request.expiresAt) {
    const std::optional<support::Date> expiry =
        support::parseISO8601(*request.expiresAt, support::FractionalSeconds::optional);
    if (!expiry) {
      return decided(request, Decision::block, Reason::invalidRequest, "The route expiry is not a valid timestamp.");
    }
    // The window is open only while its end is after `now`; a `now` that is not a number is
    // after nothing, so the window counts as closed rather than as never ending.
    if (!(*expiry > now)) {
      return decided(request, Decision::block, Reason::expired,
                     "The route consent or authorization window has expired.");
    }
  }
  // Placed after the expiry check and before the secret check: an expired window blocks local
  // routes too, while secrets may still go to local storage or a local helper.
  if (isLocalDestination(request.destination)) {
    return decided(request, Decision::allow, Reason::localDestination,
                   "The destination remains on this Mac or its loopback runtime.");
  }
  // One secret among several classes blocks the whole request. No consent or trust flag is read
  // before this point, so none can lift the block.
  if (holds(request.dataClasses, KivoDataClass::secretCredential)) {
    return decided(request, Decision::block, Reason::secretNoEgress,
                   "Secret and credential data has a hard no-egress boundary.");
  }
  switch (request.destination) {
    case Destination::pairedKivoHub: {
      // Trust comes before consent, so an untrusted device is blocked outright and the user is not
      // asked.
      if (!request.pairedDeviceTrusted) {
        return decided(request, Decision::block, Reason::pairedDeviceUntrusted,
                       "The paired device identity is not currently trusted by the Mac.");
      }
      // `all_of` is true for an empty list, but an empty class list has already been rejected at
      // the top.
      const bool identityOnly = std::all_of(request.dataClasses.begin(), request.dataClasses.end(),
                                            [](KivoDataClass c) { return c == KivoDataClass::deviceIdentity; });
      // On a trusted hub without consent, device identity alone is allowed, but device identity
      // plus conversation leads to `ask`. Each path of this case returns, so the memory preference
      // and redaction steps of `consentedRoute` do not apply to the hub.
      if (request.explicitConsent || identityOnly) {
        return decided(request, Decision::allow, Reason::localDestination,
                       "The destination is a trusted paired-local KivoHub device, not a cloud provider.");
      }
      return decided(request, Decision::ask, Reason::explicitConsentRequired,
                     "Paired-local sharing needs explicit data-route consent.");
    }
    case Destination::localNetworkService:
      if (!request.localNetworkTrusted) {
        return decided(request, Decision::block, Reason::localNetworkUntrusted,
                       "The local-network service has not been trusted for this data scope.");
      }
      // Trust in the service does not replace consent; leaving the switch leads on to
      // `consentedRoute`.
      break;
    case Destination::remoteModelProvider:
    case Destination::connectorMCP:
      // Checked before the identity, so with cloud requests blocked a request that names no
      // service reports the privacy setting as its reason.
      if (request.cloudRequestsBlocked) {
        return decided(request, Decision::block, Reason::cloudRequestsBlocked,
                       "The current cloud-request privacy setting blocks this remote route.");
      }
      // Presence is what counts: an empty identifier names a destination all the same.
      if (!request.serviceID && !request.providerID) {
        return decided(request, Decision::block, Reason::destinationIdentityRequired,
                       "A remote service or provider identity is required before data can leave the Mac.");
      }
      break;
    case Destination::telemetryCrash:
      // An enabled setting merely lets the route go on to the consent check.
      if (!request.telemetryEnabled) {
        return decided(request, Decision::block, Reason::telemetryDisabled,
                       "Telemetry and crash reporting are disabled for this route.");
      }
      break;
    // In practice this is the user export, which has no setting of its own and goes straight to
    // the consent check; local destinations have returned earlier.
    default: break;
  }
  return consentedRoute(request);
}

}  // namespace kivo
