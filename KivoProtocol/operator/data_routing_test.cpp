/*
 * Fixes the JSON form of the routing vocabulary, the request and the evaluation. The enum tests
 * hold the raw strings and their order. The request test encodes one full sample, then cuts or
 * swaps pieces of that text to see what still decodes and what fails, with the error kind and
 * path; the evaluation test adds hand-written JSON. Text that decodes here may still be refused by
 * the routing policy, since an empty scope or class list is accepted at this level.
 */
#include "KivoProtocol/operator/data_routing.h"

#include <gtest/gtest.h>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// The three optional fields are set so that a round trip covers them, and the flags alternate
// between true and false so that mixing up two neighbours would change the text. Tests below
// search the encoded sample for exact pieces, so a value changed here may have to change there
// too.
KivoDataRoutingRequest sampleRoutingRequest() {
  return {.destination = KivoDataDestination::remoteModelProvider,
          .dataClasses = {KivoDataClass::conversation, KivoDataClass::memory},
          .scope = "thread 42",
          .retention = KivoDataRetention::session,
          .serviceID = "svc",
          .providerID = "prov",
          .explicitConsent = true,
          .pairedDeviceTrusted = false,
          .localNetworkTrusted = true,
          .cloudRequestsBlocked = false,
          .remoteMemorySharingEnabled = true,
          .telemetryEnabled = false,
          .expiresAt = "2026-01-01T00:00:00.5+01:00"};
}

// The raw strings are what the JSON carries: changing one makes text written earlier undecodable,
// even if the C++ name stays the same.
TEST(KivoDataRoutingVocabulary, RawValuesInTableOrder) {
  expectRawValues<KivoDataDestination>({"current_process", "local_storage", "local_helper", "loopback_runtime",
                                        "paired_kivohub", "local_network_service", "remote_model_provider",
                                        "connector_mcp", "telemetry_crash", "user_export"});
  expectRawValues<KivoDataClass>({"intent_prompt", "conversation", "memory", "workspace_metadata", "workspace_content",
                                  "screen_vision", "artifact", "receipt_evidence", "diagnostic_support",
                                  "secret_credential", "device_identity"});
  expectRawValues<KivoDataLocality>({"local", "paired_local", "remote"});
  expectRawValues<KivoDataRoutingDecision>({"allow", "block", "ask", "redact_then_allow"});
  expectRawValues<KivoDataRetention>({"ephemeral", "session", "bounded", "user_controlled"});
  expectRawValues<KivoDataRedactionProfile>({"minimum_support", "minimum_receipt"});
  expectRawValues<KivoDataRoutingReason>({"local_destination", "paired_device_untrusted", "local_network_untrusted",
                                          "cloud_requests_blocked", "destination_identity_required",
                                          "explicit_consent_required", "remote_memory_sharing_disabled",
                                          "secret_no_egress", "telemetry_disabled", "expired", "redaction_required",
                                          "consented_destination", "invalid_request"});
}

TEST(KivoDataRoutingVocabulary, ExactRawValuesOnly) {
  EXPECT_EQ(support::json::decode<KivoDataDestination>(R"("paired_kivohub")"), KivoDataDestination::pairedKivoHub);
  EXPECT_EQ(support::json::encode(KivoDataDestination::pairedKivoHub), R"("paired_kivohub")");
  // Right type, unknown value: wrong case, the C++ enumerator name and an empty string are
  // refused, not mapped to a default.
  for (const std::string_view miss : {R"("PAIRED_KIVOHUB")", R"("pairedKivoHub")", R"("")"}) {
    EXPECT_TRUE(decodeFailsWith<KivoDataDestination>(miss, DecodingErrorKind::dataCorrupted)) << miss;
  }
  // The count and the last value have to change along with the raw-value table above when a
  // destination is added at the end.
  const auto destinations = support::json::allCases<KivoDataDestination>();
  ASSERT_EQ(destinations.size(), 10u);
  EXPECT_EQ(destinations.front(), KivoDataDestination::currentProcess);
  EXPECT_EQ(destinations.back(), KivoDataDestination::userExport);
  const auto classes = support::json::allCases<KivoDataClass>();
  ASSERT_EQ(classes.size(), 11u);
  EXPECT_EQ(classes.back(), KivoDataClass::deviceIdentity);
  // The policy test expects the same number in `policyVersion`, so raising it means changing both
  // tests.
  EXPECT_EQ(KivoDataRoutingRequest::currentPolicyVersion, 1);
}

TEST(KivoDataRoutingRequestCoding, StrictForRequiredFields) {
  expectRoundTrips(sampleRoutingRequest());
  const std::string json = support::json::encode(sampleRoutingRequest());
  // Parsing the expiry and writing it back in UTC with whole seconds would lose the half second
  // and the +01:00 offset.
  EXPECT_NE(json.find(R"("expiresAt":"2026-01-01T00:00:00.5+01:00")"), std::string::npos);  // kept as given

  KivoDataRoutingRequest bare = sampleRoutingRequest();
  bare.serviceID.reset();
  bare.providerID.reset();
  bare.expiresAt.reset();
  const std::string bareJSON = support::json::encode(bare);
  // An unset optional drops its key altogether rather than writing null. Searching for the bare
  // name is enough, as no value in the sample contains one.
  for (const std::string_view key : {"serviceID", "providerID", "expiresAt"}) {
    EXPECT_EQ(bareJSON.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(support::json::decode<KivoDataRoutingRequest>(bareJSON), bare);

  // `from` must occur in the encoded text: otherwise `find` gives `npos` and `replace` throws
  // `std::out_of_range`, which fails the test instead of letting unaltered text through. Only the
  // first match is replaced, and the pieces rely on output without spaces.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = json;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string json;
    DecodingErrorKind kind;
    std::string_view path;
  };
  // A missing key, a null, a wrong type and an unknown string give four different error kinds. The
  // first row cuts the comma along with the key, so the text stays valid JSON and only the key is
  // at fault. "memory" is the second class, hence index 1 in its path.
  const Case cases[] = {
      {replaced(R"(,"telemetryEnabled":false)", ""), DecodingErrorKind::keyNotFound, "telemetryEnabled"},
      {replaced(R"("memory")", R"("memories")"), DecodingErrorKind::dataCorrupted, "dataClasses[1]"},
      {replaced(R"("memory")", "2"), DecodingErrorKind::typeMismatch, "dataClasses[1]"},
      {replaced(R"("scope":"thread 42")", R"("scope":null)"), DecodingErrorKind::valueNotFound, "scope"},
      {replaced(R"("retention":"session")", R"("retention":"forever")"), DecodingErrorKind::dataCorrupted, "retention"},
      {replaced(R"("explicitConsent":true)", R"("explicitConsent":"yes")"), DecodingErrorKind::typeMismatch,
       "explicitConsent"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsAt<KivoDataRoutingRequest>(c.json, c.kind, c.path));
  // Empty is not missing: both fields are present, so decoding succeeds. The piece spans two
  // fields and so also depends on `dataClasses` being written directly before `scope`.
  const auto empty = support::json::decode<KivoDataRoutingRequest>(
      replaced(R"("dataClasses":["conversation","memory"],"scope":"thread 42")", R"("dataClasses":[],"scope":"")"));
  EXPECT_TRUE(empty.dataClasses.empty());
  EXPECT_TRUE(empty.scope.empty());
}

TEST(KivoDataRoutingEvaluationCoding, RedactionProfileOptionalEvidenceRequired) {
  // `providerID` is empty while `serviceID` is unset, so the round trip fails if the two are
  // treated alike.
  const KivoDataRoutingEvaluation evaluation{.policyVersion = 1,
                                             .decision = KivoDataRoutingDecision::redactThenAllow,
                                             .destination = KivoDataDestination::telemetryCrash,
                                             .locality = KivoDataLocality::remote,
                                             .reason = KivoDataRoutingReason::redactionRequired,
                                             .evidence = {"because"},
                                             .scope = "s",
                                             .retention = KivoDataRetention::bounded,
                                             .expiresAt = std::nullopt,
                                             .serviceID = std::nullopt,
                                             .providerID = "",
                                             .explicitConsent = true,
                                             .redactionProfile = KivoDataRedactionProfile::minimumSupport};
  expectRoundTrips(evaluation);
  // Leaves out the destination, scope, retention, expiry, both identities and the profile, and
  // still decodes; an empty evidence array counts as present. Decoding doesn't ask whether values
  // fit together: a decision of ask with the reason expired is accepted.
  const auto minimal = support::json::decode<KivoDataRoutingEvaluation>(
      R"({"policyVersion":1,"decision":"ask","locality":"local","reason":"expired","evidence":[],)"
      R"("explicitConsent":false})");
  EXPECT_FALSE(minimal.redactionProfile);
  EXPECT_FALSE(minimal.destination);
  // The same text without `evidence`, so that key alone accounts for the failure.
  EXPECT_TRUE(failsAt<KivoDataRoutingEvaluation>(
      R"({"policyVersion":1,"decision":"ask","locality":"local","reason":"expired","explicitConsent":false})",
      DecodingErrorKind::keyNotFound, "evidence"));
}

}  // namespace
}  // namespace kivo
