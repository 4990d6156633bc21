/*
 * Pins the routing policy's answers with a table of requests, one verdict per row, and a separate
 * sweep over the destinations for locality. Rows start from a request with no trust, consent or
 * optional setting on, and small edits switch on just what a case needs, so a row shows which rule
 * spoke first. One loop sends the rows through `evaluate` and checks the verdict, its single
 * evidence text and the request fields repeated in the answer. The current time is passed in, so
 * results don't depend on the clock.
 */
#include "KivoProtocol/operator/data_routing_policy.h"

#include <gtest/gtest.h>

#include <limits>

namespace kivo {
namespace {

using Destination = KivoDataDestination;
using Class = KivoDataClass;
using Decision = KivoDataRoutingDecision;
using Reason = KivoDataRoutingReason;
using Locality = KivoDataLocality;
using Profile = KivoDataRedactionProfile;

// 2026-03-01T12:00:00Z.
const support::Date kNow = *support::parseISO8601("2026-03-01T12:00:00Z");

// The expected texts are spelled out in full and compared byte for byte, so rewording one in the
// policy means changing it here too. They also separate outcomes that share a reason: this text
// and the next both come with `invalidRequest`.
constexpr std::string_view kNoScope = "The data-routing request has no bounded scope or data class.";
constexpr std::string_view kBadExpiry = "The route expiry is not a valid timestamp.";
constexpr std::string_view kExpired = "The route consent or authorization window has expired.";
// Shares the reason `localDestination` with the trusted paired device; the evidence and the
// locality tell the two apart.
constexpr std::string_view kLocal = "The destination remains on this Mac or its loopback runtime.";
constexpr std::string_view kSecret = "Secret and credential data has a hard no-egress boundary.";
constexpr std::string_view kUntrustedDevice = "The paired device identity is not currently trusted by the Mac.";
constexpr std::string_view kPaired = "The destination is a trusted paired-local KivoHub device, not a cloud provider.";
// Comes with the same `explicitConsentRequired` reason as `kConsent` below, but for the paired
// device.
constexpr std::string_view kPairedConsent = "Paired-local sharing needs explicit data-route consent.";
constexpr std::string_view kUntrustedNetwork = "The local-network service has not been trusted for this data scope.";
// The connector row that expects this text has neither a service identity nor consent, so the
// cloud setting has to be checked ahead of both.
constexpr std::string_view kCloudBlocked = "The current cloud-request privacy setting blocks this remote route.";
// Expected when the identity is absent; an empty string counts as present, as two rows show.
constexpr std::string_view kIdentity =
    "A remote service or provider identity is required before data can leave the Mac.";
constexpr std::string_view kTelemetry = "Telemetry and crash reporting are disabled for this route.";
constexpr std::string_view kConsent =
    "This destination is outside the local process and has no recorded consent for the requested scope.";
// Expected even for a user export that has consent: consent doesn't stand in for the memory
// setting.
constexpr std::string_view kMemory = "The existing remote-memory-sharing preference is disabled for this route.";
// Goes with `redactThenAllow`. The text is the same for both profiles, so the profile needs its
// own check.
constexpr std::string_view kRedact = "Support and receipt data may leave only as a minimum redacted projection.";
constexpr std::string_view kConsented =
    "The requested remote route has an identified destination and explicit consent.";

// Nothing trusted, nothing consented, nothing enabled.
KivoDataRoutingRequest request(Destination destination, std::vector<Class> classes) {
  // The scope is non-empty so that a row gets past the first rule unless it clears the scope
  // itself. `cloudRequestsBlocked` runs the other way from the other flags: its false is the
  // permissive value, while false elsewhere withholds something.
  return {.destination = destination,
          .dataClasses = std::move(classes),
          .scope = "scope",
          .retention = KivoDataRetention::ephemeral,
          .serviceID = std::nullopt,
          .providerID = std::nullopt,
          .explicitConsent = false,
          .pairedDeviceTrusted = false,
          .localNetworkTrusted = false,
          .cloudRequestsBlocked = false,
          .remoteMemorySharingEnabled = false,
          .telemetryEnabled = false,
          .expiresAt = std::nullopt};
}

// Takes the request by value, edits that copy and returns it, so a shared base such as
// `secretLocal` stays unchanged between rows. The edit must take its parameter by reference, or
// its change would be lost.
template <class Edit>
KivoDataRoutingRequest with(KivoDataRoutingRequest r, Edit edit) {
  edit(r);
  return r;
}

// Order is tested by requests that break more than one rule: the row with no data classes and the
// expiry "x" must report the missing classes, not the expiry.
TEST(KivoDataRoutingPolicy, RulesInOrder) {
  struct Case {
    std::string_view name;
    KivoDataRoutingRequest request;
    Decision decision;
    Reason reason;
    Locality locality;
    std::string_view evidence;
    // Unset means that no profile is expected, and the check below then fails if the policy
    // returns one.
    std::optional<Profile> profile = std::nullopt;
    // Comes last so that a row names it only to replace the fixed time; the two NaN rows have to
    // write `std::nullopt` for the profile to reach it.
    support::Date now = kNow;
  };
  // A secret kept in local storage is allowed, which shows that the local rule is reached before
  // the secret one. As the base of the expiry rows it is allowed by itself, so when one of them is
  // blocked the expiry is the cause.
  const auto secretLocal = request(Destination::localStorage, {Class::secretCredential});
  // The inner lambda runs before this one returns, so its reference to `text` doesn't outlive the
  // string.
  const auto expiring = [&](std::string text) { return with(secretLocal, [&](auto& r) { r.expiresAt = text; }); };
  // Sets consent alone; rows that are still blocked after it show the gates that consent cannot
  // open.
  const auto consented = [](KivoDataRoutingRequest r) {
    r.explicitConsent = true;
    return r;
  };
  // The expiry instant itself is already too late: at 12:00:00Z a route ending at 12:00:00Z is
  // expired, and so is one ending at 13:00:00+01:00, the same instant. One ending at 12:00:00.250Z
  // still holds, so fractions must not be cut off. NaN compares false with any number, so a plain
  // test for expiry <= now would let the route through, yet the row wants it expired. Unreadable
  // text is an invalid request even with a NaN time, so parsing comes before comparing.
  const Case cases[] = {
      {"local secret", secretLocal, Decision::allow, Reason::localDestination, Locality::local, kLocal},
      {"expired a second ago", expiring("2026-03-01T11:59:59Z"), Decision::block, Reason::expired, Locality::local,
       kExpired},
      {"expires now", expiring("2026-03-01T12:00:00Z"), Decision::block, Reason::expired, Locality::local, kExpired},
      {"expires now, by offset", expiring("2026-03-01T13:00:00+01:00"), Decision::block, Reason::expired,
       Locality::local, kExpired},
      {"expires in a second", expiring("2026-03-01T12:00:01Z"), Decision::allow, Reason::localDestination,
       Locality::local, kLocal},
      {"expires in a fraction", expiring("2026-03-01T12:00:00.250Z"), Decision::allow, Reason::localDestination,
       Locality::local, kLocal},
      {"fraction already past", expiring("2026-03-01T11:59:59.999Z"), Decision::block, Reason::expired, Locality::local,
       kExpired},
      {"no time zone", expiring("2026-03-01T12:00:01"), Decision::block, Reason::invalidRequest, Locality::local,
       kBadExpiry},
      {"empty expiry", expiring(""), Decision::block, Reason::invalidRequest, Locality::local, kBadExpiry},
      {"lower-case t", expiring("2026-03-01t12:00:01Z"), Decision::block, Reason::invalidRequest, Locality::local,
       kBadExpiry},
      {"any expiry with a NaN now", expiring("2999-01-01T00:00:00Z"), Decision::block, Reason::expired, Locality::local,
       kExpired, std::nullopt,
       support::Date::fromTimeIntervalSinceReferenceDate(std::numeric_limits<double>::quiet_NaN())},
      {"unreadable expiry with a NaN now", expiring("soon"), Decision::block, Reason::invalidRequest, Locality::local,
       kBadExpiry, std::nullopt,
       support::Date::fromTimeIntervalSinceReferenceDate(std::numeric_limits<double>::quiet_NaN())},
      {"empty scope, local", with(secretLocal, [](auto& r) { r.scope = ""; }), Decision::block, Reason::invalidRequest,
       Locality::local, kNoScope},
      {"blank scope counts", with(secretLocal, [](auto& r) { r.scope = " "; }), Decision::allow,
       Reason::localDestination, Locality::local, kLocal},
      {"no classes before a bad expiry", with(expiring("x"), [](auto& r) { r.dataClasses.clear(); }), Decision::block,
       Reason::invalidRequest, Locality::local, kNoScope},
      {"paired identity only", request(Destination::pairedKivoHub, {Class::deviceIdentity, Class::deviceIdentity}),
       Decision::block, Reason::pairedDeviceUntrusted, Locality::pairedLocal, kUntrustedDevice},
      {"trusted pair, identity only",
       with(request(Destination::pairedKivoHub, {Class::deviceIdentity, Class::deviceIdentity}),
            [](auto& r) { r.pairedDeviceTrusted = true; }),
       Decision::allow, Reason::localDestination, Locality::pairedLocal, kPaired},
      {"trusted pair, conversation",
       with(request(Destination::pairedKivoHub, {Class::deviceIdentity, Class::conversation}),
            [](auto& r) { r.pairedDeviceTrusted = true; }),
       Decision::ask, Reason::explicitConsentRequired, Locality::pairedLocal, kPairedConsent},
      {"trusted pair with consent, memory",
       with(consented(request(Destination::pairedKivoHub, {Class::memory})),
            [](auto& r) { r.pairedDeviceTrusted = true; }),
       Decision::allow, Reason::localDestination, Locality::pairedLocal, kPaired},
      {"untrusted pair with consent", consented(request(Destination::pairedKivoHub, {Class::conversation})),
       Decision::block, Reason::pairedDeviceUntrusted, Locality::pairedLocal, kUntrustedDevice},
      {"secret to the pair",
       consented(request(Destination::pairedKivoHub, {Class::conversation, Class::secretCredential})), Decision::block,
       Reason::secretNoEgress, Locality::pairedLocal, kSecret},
      {"no provider identity", consented(request(Destination::remoteModelProvider, {Class::conversation})),
       Decision::block, Reason::destinationIdentityRequired, Locality::remote, kIdentity},
      {"empty provider identity counts",
       with(consented(request(Destination::remoteModelProvider, {Class::conversation})),
            [](auto& r) { r.providerID = ""; }),
       Decision::allow, Reason::consentedDestination, Locality::remote, kConsented},
      {"empty service identity counts",
       with(request(Destination::connectorMCP, {Class::conversation}), [](auto& r) { r.serviceID = ""; }),
       Decision::ask, Reason::explicitConsentRequired, Locality::remote, kConsent},
      {"cloud gate before consent",
       with(request(Destination::connectorMCP, {Class::conversation}), [](auto& r) { r.cloudRequestsBlocked = true; }),
       Decision::block, Reason::cloudRequestsBlocked, Locality::remote, kCloudBlocked},
      {"untrusted local network", consented(request(Destination::localNetworkService, {Class::conversation})),
       Decision::block, Reason::localNetworkUntrusted, Locality::remote, kUntrustedNetwork},
      {"trusted local network",
       with(consented(request(Destination::localNetworkService, {Class::conversation})),
            [](auto& r) { r.localNetworkTrusted = true; }),
       Decision::allow, Reason::consentedDestination, Locality::remote, kConsented},
      {"telemetry off", consented(request(Destination::telemetryCrash, {Class::diagnosticSupport})), Decision::block,
       Reason::telemetryDisabled, Locality::remote, kTelemetry},
      {"telemetry support data",
       with(consented(request(Destination::telemetryCrash, {Class::diagnosticSupport})),
            [](auto& r) { r.telemetryEnabled = true; }),
       Decision::redactThenAllow, Reason::redactionRequired, Locality::remote, kRedact, Profile::minimumSupport},
      {"telemetry support and receipts",
       with(consented(request(Destination::telemetryCrash, {Class::diagnosticSupport, Class::receiptEvidence})),
            [](auto& r) { r.telemetryEnabled = true; }),
       Decision::redactThenAllow, Reason::redactionRequired, Locality::remote, kRedact, Profile::minimumReceipt},
      {"export of memory, sharing off", consented(request(Destination::userExport, {Class::memory})), Decision::block,
       Reason::remoteMemorySharingDisabled, Locality::remote, kMemory},
      {"export of memory and receipts, sharing on",
       with(consented(request(Destination::userExport, {Class::memory, Class::receiptEvidence})),
            [](auto& r) { r.remoteMemorySharingEnabled = true; }),
       Decision::redactThenAllow, Reason::redactionRequired, Locality::remote, kRedact, Profile::minimumReceipt},
      {"export without consent", request(Destination::userExport, {Class::artifact}), Decision::ask,
       Reason::explicitConsentRequired, Locality::remote, kConsent},
      {"secret export", consented(request(Destination::userExport, {Class::secretCredential})), Decision::block,
       Reason::secretNoEgress, Locality::remote, kSecret},
  };
  // `EXPECT_EQ` doesn't stop the test, so one run reports all failing rows, and the streamed name
  // says which row it was.
  for (const Case& c : cases) {
    const auto e = KivoDataRoutingPolicy::evaluate(c.request, c.now);
    EXPECT_EQ(e.decision, c.decision) << c.name;
    EXPECT_EQ(e.reason, c.reason) << c.name;
    EXPECT_EQ(e.locality, c.locality) << c.name;
    // Compares the whole vector: exactly one text, with nothing before or after it.
    EXPECT_EQ(e.evidence, std::vector<std::string>{std::string(c.evidence)}) << c.name;
    EXPECT_EQ(e.redactionProfile, c.profile) << c.name;
    EXPECT_EQ(e.policyVersion, 1) << c.name;
    // From here on the answer must repeat the request unchanged, on blocked rows too. The expiry
    // is compared as text, so 13:00:00+01:00 may not come back as 12:00:00Z, and an unreadable one
    // such as "soon" is handed back as it came.
    EXPECT_EQ(e.destination, c.request.destination) << c.name;
    EXPECT_EQ(e.scope, c.request.scope) << c.name;
    EXPECT_EQ(e.retention, c.request.retention) << c.name;
    EXPECT_EQ(e.expiresAt, c.request.expiresAt) << c.name;
    EXPECT_EQ(e.serviceID, c.request.serviceID) << c.name;
    EXPECT_EQ(e.providerID, c.request.providerID) << c.name;
    // Repeats the consent that was given, not whether it was needed: the local secret row is
    // allowed with this false.
    EXPECT_EQ(e.explicitConsent, c.request.explicitConsent) << c.name;
  }
}

// The local destinations are listed here by name, so both functions are held to a separate list
// and, through it, to each other.
TEST(KivoDataRoutingPolicy, LocalityOfEveryDestination) {
  // Walks the enum's own list, so a destination added later is tested without an edit here and is
  // expected to be remote until the test names it.
  for (const auto destination : support::json::allCases<Destination>()) {
    const bool local = destination == Destination::currentProcess || destination == Destination::localStorage ||
                       destination == Destination::localHelper || destination == Destination::loopbackRuntime;
    // False for the paired device, even though the policy gives `localDestination` as its reason
    // for allowing one.
    EXPECT_EQ(KivoDataRoutingPolicy::isLocalDestination(destination), local);
    // Four destinations are local, one is paired-local and the other five are remote.
    // `localNetworkService` is among the remote ones, and the trusted row in the table above shows
    // that trust doesn't change that.
    const Locality expected = local                                       ? Locality::local
                              : destination == Destination::pairedKivoHub ? Locality::pairedLocal
                                                                          : Locality::remote;
    EXPECT_EQ(KivoDataRoutingPolicy::locality(destination), expected);
  }
}

}  // namespace
}  // namespace kivo
