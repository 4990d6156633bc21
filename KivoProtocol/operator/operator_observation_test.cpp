/*
 * Fixes the JSON form of approvals, verifications and observations, which code outside the program
 * may depend on. Sample records are compared with literal JSON in both directions; the other tests
 * turn a sample into a JSON value, change or drop one key and read the result back. That path
 * shows which changes are accepted, which fail the record and where the error is reported. Dates
 * are tried with both the plain and the wire coder, because their date forms differ.
 */
#include "KivoProtocol/operator/operator_observation.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/operator/testing/operator_test_fixtures.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// The literals pin key names, key order and the absence of unset optionals. A round trip alone
// would miss a renamed key, since writer and reader would change together.
TEST(KivoOperatorObservationCoding, FullAndMinimalRecordsWriteExactlyTheirKeys) {
  EXPECT_EQ(support::json::encode(fullApproval()), fullApprovalJSON);
  EXPECT_EQ(support::json::encode(minimalApproval()), minimalApprovalJSON);
  EXPECT_EQ(support::json::encode(fullVerification()), fullVerificationJSON);
  EXPECT_EQ(support::json::encode(minimalVerification()), minimalVerificationJSON);
  EXPECT_EQ(support::json::encode(fullObservation()), fullObservationJSON);
  EXPECT_EQ(support::json::encode(minimalObservation()), minimalObservationJSON);

  // Reading is checked against the same literals on its own, so text stored earlier stays readable
  // even if the writer changes.
  EXPECT_EQ(support::json::decode<KivoOperatorApproval>(fullApprovalJSON), fullApproval());
  EXPECT_EQ(support::json::decode<KivoOperatorApproval>(minimalApprovalJSON), minimalApproval());
  EXPECT_EQ(support::json::decode<KivoOperatorVerification>(fullVerificationJSON), fullVerification());
  EXPECT_EQ(support::json::decode<KivoOperatorVerification>(minimalVerificationJSON), minimalVerification());
  EXPECT_EQ(support::json::decode<KivoOperatorObservation>(fullObservationJSON), fullObservation());
  EXPECT_EQ(support::json::decode<KivoOperatorObservation>(minimalObservationJSON), minimalObservation());
}

// Records must survive encoding and decoding unchanged, with optionals both set and unset, so that
// an absent value does not come back as an empty one.
TEST(KivoOperatorObservationCoding, RoundTripsUnderPlainAndWireCoders) {
  expectRoundTrips(fullApproval());
  expectRoundTrips(minimalApproval());
  expectRoundTrips(fullVerification());
  expectRoundTrips(minimalVerification());
  expectRoundTrips(fullObservation());
  expectRoundTrips(minimalObservation());
  // The wire coder writes dates as ISO-8601 text.
  EXPECT_NE(encodeWire(minimalApproval()).find(R"("requestedAt":"2025-11-29T)"), std::string::npos)
      << encodeWire(minimalApproval());
}

// An absent key and an explicit null must give the same record. Otherwise two senders that differ
// only in how they leave out a value would produce unequal records.
TEST(KivoOperatorObservationCoding, MissingOrNullOptionalsAreAbsentAndNotWritten) {
  // The expected record differs from the full sample in the decision time alone, so the comparison
  // also shows that dropping one key disturbs no other field.
  KivoOperatorApproval undecided = fullApproval();
  undecided.decidedAt.reset();
  const Value approval = toValue(fullApproval());
  // The first value lacks the key and the second holds null for it.
  for (const Value& json : {without(approval, {"decidedAt"}), replacing(approval, {"decidedAt"}, Value())}) {
    const auto read = fromValue<KivoOperatorApproval>(json);
    EXPECT_EQ(read, undecided);
    // Writing the record again omits the key altogether, so a null that was read does not return
    // as a null.
    EXPECT_EQ(support::json::encode(read).find("decidedAt"), std::string::npos);
  }

  // The same rule holds for an optional that is itself a record: a null route means no route, not
  // a route with empty fields.
  const Value observation = toValue(fullObservation());
  KivoOperatorObservation noRoute = fullObservation();
  noRoute.route.reset();
  EXPECT_EQ(fromValue<KivoOperatorObservation>(without(observation, {"route"})), noRoute);
  EXPECT_EQ(fromValue<KivoOperatorObservation>(replacing(observation, {"route"}, Value())), noRoute);
  KivoOperatorObservation noProvider = fullObservation();
  // Reaching into the route needs the full sample to have one. Here the null sits one level down,
  // so only the provider is absent and the rest of the route is kept.
  noProvider.route->providerID.reset();
  EXPECT_EQ(fromValue<KivoOperatorObservation>(replacing(observation, {"route", "providerID"}, Value())), noProvider);
}

// An enumeration accepts just the strings of its own table, matched exactly. The strings need not
// equal the C++ names: approveThisSite is read from "approve_this_site" and dom from "DOM".
TEST(KivoOperatorObservationCoding, EnumerationsReadOnlyTheirOwnTables) {
  const Value approval = toValue(minimalApproval());
  const auto site = fromValue<KivoOperatorApproval>(
      replacing(replacing(approval, {"policy"}, Value("approve_this_site")), {"state"}, Value("pending")));
  EXPECT_EQ(site.policy, KivoOperatorApprovalPolicy::approveThisSite);
  EXPECT_EQ(site.state, KivoOperatorApprovalState::pending);

  const Value verification = toValue(minimalVerification());
  const auto dom = fromValue<KivoOperatorVerification>(
      replacing(replacing(verification, {"strategy"}, Value("DOM")), {"state"}, Value("partial")));
  EXPECT_EQ(dom.strategy, KivoOperatorVerificationStrategy::dom);
  EXPECT_EQ(dom.state, KivoOperatorVerificationState::partial);

  // The strings are swapped on purpose: "approve_this_site" is valid as a policy but refused as a
  // state. An unknown string is corrupted data and does not fall back to the field's default.
  expectRefusals(minimalApproval(), {{{"state"}, Value("approve_this_site"), DecodingErrorKind::dataCorrupted, "state"},
                                     {{"policy"}, Value("approved"), DecodingErrorKind::dataCorrupted, "policy"}});
  // "dom" and "Passed" fail on letter case. The number 1 fails earlier, as a value of the wrong
  // type, so the two kinds of error stay distinct.
  expectRefusals(minimalVerification(), {{{"strategy"}, Value("dom"), DecodingErrorKind::dataCorrupted, "strategy"},
                                         {{"state"}, Value("Passed"), DecodingErrorKind::dataCorrupted, "state"},
                                         {{"strategy"}, Value(1), DecodingErrorKind::typeMismatch, "strategy"}});
}

// One bad field fails the whole record. Member defaults do not stand in for a required key, and an
// optional of the wrong type is an error too: decidedAt set to "soon" is refused, not treated as
// absent.
TEST(KivoOperatorObservationCoding, MissingNullOrMistypedValuesFailTheRecord) {
  expectRefusals(fullApproval(), {{{"requestedAt"}, std::nullopt, DecodingErrorKind::keyNotFound, "requestedAt"},
                                  {{"reason"}, Value(), DecodingErrorKind::valueNotFound, "reason"},
                                  {{"id"}, Value(5), DecodingErrorKind::typeMismatch, "id"},
                                  {{"decidedAt"}, Value("soon"), DecodingErrorKind::typeMismatch, "decidedAt"}});
  expectRefusals(fullVerification(),
                 {{{"evidenceSummary"}, std::nullopt, DecodingErrorKind::keyNotFound, "evidenceSummary"},
                  {{"retrySuggestion"}, Value(true), DecodingErrorKind::typeMismatch, "retrySuggestion"}});
  // A count must be a JSON integer: 2.5 is not rounded and "3" is not parsed. For nested records
  // the reported path joins the keys with dots, as in permissionState.automation, so the message
  // points at the inner field.
  expectRefusals(
      fullObservation(),
      {{{"permissionState"}, std::nullopt, DecodingErrorKind::keyNotFound, "permissionState"},
       {{"targetCount"}, std::nullopt, DecodingErrorKind::keyNotFound, "targetCount"},
       {{"targetCount"}, Value(2.5), DecodingErrorKind::typeMismatch, "targetCount"},
       {{"targetCount"}, Value("3"), DecodingErrorKind::typeMismatch, "targetCount"},
       {{"capturedAt"}, Value(), DecodingErrorKind::valueNotFound, "capturedAt"},
       {{"summary"}, Value(3), DecodingErrorKind::typeMismatch, "summary"},
       {{"permissionState", "automation"}, std::nullopt, DecodingErrorKind::keyNotFound, "permissionState.automation"},
       {{"route", "routeLabel"}, std::nullopt, DecodingErrorKind::keyNotFound, "route.routeLabel"}});

  // A date in a form the coder does not read.
  EXPECT_TRUE(failsToDecode<KivoOperatorApproval>(
      replacing(toValue(minimalApproval()), {"requestedAt"}, Value("2025-11-29T10:00:00Z")),
      DecodingErrorKind::typeMismatch, "requestedAt"));
  // The reverse case: this text holds its date in the plain coder's form, which the wire coder
  // refuses. Text must be read by the coder that matches its writer.
  EXPECT_THROW(decodeWire<KivoOperatorApproval>(minimalApprovalJSON), support::json::DecodingError);
}

// The count is stored as reported, with no check or clamp to 0, so code that uses it as a size
// must handle negative values itself.
TEST(KivoOperatorObservationCoding, NegativeCountsAreKept) {
  const auto read = fromValue<KivoOperatorObservation>(
      replacing(toValue(fullObservation()), {"targetCount"}, Value(std::int64_t{-1})));
  EXPECT_EQ(read.targetCount, -1);
  EXPECT_NE(support::json::encode(read).find(R"("targetCount":-1)"), std::string::npos);
}

// Equality compares member by member, down into nested records: a change to cloudRouting inside
// the permission state makes the observations differ. An optional that is set differs from one
// that is not.
TEST(KivoOperatorObservationEquality, EveryFieldCounts) {
  KivoOperatorObservation cloud = fullObservation();
  cloud.permissionState.cloudRouting = "allowed";
  EXPECT_NE(cloud, fullObservation());
  KivoOperatorApproval later = fullApproval();
  later.decidedAt = at(786123468);
  EXPECT_NE(later, fullApproval());
  KivoOperatorVerification noPath = fullVerification();
  noPath.evidenceArtifactPath.reset();
  EXPECT_NE(noPath, fullVerification());
  // Two separately built samples are equal, which shows that the differences above come from the
  // changed field and not from the fixture.
  EXPECT_EQ(fullObservation(), fullObservation());
}

}  // namespace
}  // namespace kivo
