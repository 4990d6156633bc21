/*
 * Checks how probe, route evidence and receipt records turn into JSON and back, and how they
 * compare. Shared fixtures supply a full and a minimal value of each record with its expected
 * text, and both directions are compared with these. Null, odd-value and refusal cases turn a
 * valid record into a Value tree, edit that tree and decode the result.
 */
#include "KivoProtocol/operator/operator_receipt.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "KivoProtocol/operator/testing/operator_test_fixtures.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

TEST(KivoOperatorReceiptCoding, FullAndMinimalRecordsWriteExactlyTheirKeys) {
  // Whole texts are compared, so a changed key order, a missing key or an optional written as null
  // all show up here.
  EXPECT_EQ(support::json::encode(fullProbe()), fullProbeJSON);
  EXPECT_EQ(support::json::encode(minimalProbe()), minimalProbeJSON);
  EXPECT_EQ(support::json::encode(fullRouteEvidence()), fullRouteEvidenceJSON);
  EXPECT_EQ(support::json::encode(minimalRouteEvidence()), minimalRouteEvidenceJSON);
  EXPECT_EQ(support::json::encode(fullReceipt()), fullReceiptJSON);
  EXPECT_EQ(support::json::encode(minimalReceipt()), minimalReceiptJSON);

  // Decoding starts from the fixed texts, not from the encoder's output, so a mistake made the
  // same way in both directions cannot cancel out.
  EXPECT_EQ(support::json::decode<KivoOperatorRouteProbeEvidence>(fullProbeJSON), fullProbe());
  EXPECT_EQ(support::json::decode<KivoOperatorRouteProbeEvidence>(minimalProbeJSON), minimalProbe());
  EXPECT_EQ(support::json::decode<KivoOperatorRouteEvidence>(fullRouteEvidenceJSON), fullRouteEvidence());
  EXPECT_EQ(support::json::decode<KivoOperatorRouteEvidence>(minimalRouteEvidenceJSON), minimalRouteEvidence());
  EXPECT_EQ(support::json::decode<KivoOperatorReceipt>(fullReceiptJSON), fullReceipt());
  EXPECT_EQ(support::json::decode<KivoOperatorReceipt>(minimalReceiptJSON), minimalReceipt());
}

TEST(KivoOperatorReceiptCoding, RoundTripsUnderPlainAndWireCoders) {
  expectRoundTrips(fullProbe());
  expectRoundTrips(minimalProbe());
  expectRoundTrips(fullRouteEvidence());
  expectRoundTrips(minimalRouteEvidence());
  expectRoundTrips(fullReceipt());
  expectRoundTrips(minimalReceipt());
}

TEST(KivoOperatorReceiptCoding, ProbeIdentityIsItsKind) {
  KivoOperatorRouteProbeEvidence again = minimalProbe();
  // Only the state changes: id() stays equal while the defaulted comparison, which covers every
  // field, tells the probes apart. A match by id() is therefore not equality.
  again.state = "failed";
  EXPECT_EQ(again.id(), "vision");
  EXPECT_EQ(again.id(), minimalProbe().id());
  EXPECT_NE(again, minimalProbe());
  // The identity is not written as a key of its own.
  EXPECT_EQ(support::json::encode(minimalProbe()).find(R"("id")"), std::string::npos);
}

TEST(KivoOperatorReceiptCoding, OptionalsReadFromNullAndValuesAreKept) {
  // Value() is JSON null. A null latencyMs must read as an empty optional and leave the other
  // fields as they were.
  const Value probe = toValue(fullProbe());
  KivoOperatorRouteProbeEvidence noLatency = fullProbe();
  noLatency.latencyMs.reset();
  EXPECT_EQ(fromValue<KivoOperatorRouteProbeEvidence>(replacing(probe, {"latencyMs"}, Value())), noLatency);

  const Value receipt = toValue(fullReceipt());
  KivoOperatorReceipt noSource = fullReceipt();
  noSource.targetSource.reset();
  EXPECT_EQ(fromValue<KivoOperatorReceipt>(replacing(receipt, {"targetSource"}, Value())), noSource);

  // The confidence lies above 1 and the count below 0, yet neither is clamped or refused.
  KivoOperatorReceipt odd = fullReceipt();
  odd.targetConfidence = 1.7;
  odd.approvalsDenied = -1;
  const auto read = fromValue<KivoOperatorReceipt>(
      replacing(replacing(receipt, {"targetConfidence"}, Value(1.7)), {"approvalsDenied"}, Value(std::int64_t{-1})));
  EXPECT_EQ(read, odd);
  const std::string written = support::json::encode(read);
  // The comma in the searched text marks where the number ends, so 1.75 or -10 would not match.
  EXPECT_NE(written.find(R"("targetConfidence":1.7,)"), std::string::npos);
  EXPECT_NE(written.find(R"("approvalsDenied":-1,)"), std::string::npos);

  // Counts that disagree with the probes listed are stored as given.
  EXPECT_EQ(minimalRouteEvidence().passedProbeCount, 3);
  EXPECT_EQ(support::json::decode<KivoOperatorRouteEvidence>(minimalRouteEvidenceJSON), minimalRouteEvidence());
}

TEST(KivoOperatorReceiptCoding, MissingNullOrMistypedValuesFailTheRecord) {
  // Each row holds a path, what to put there, the expected error kind and the expected coding
  // path; std::nullopt takes the key out. An optional field may be absent but not mistyped, so
  // 12.5 for the integer latencyMs fails.
  expectRefusals(fullProbe(), {{{"kind"}, std::nullopt, DecodingErrorKind::keyNotFound, "kind"},
                               {{"state"}, std::nullopt, DecodingErrorKind::keyNotFound, "state"},
                               {{"message"}, Value(), DecodingErrorKind::valueNotFound, "message"},
                               {{"latencyMs"}, Value(12.5), DecodingErrorKind::typeMismatch, "latencyMs"},
                               {{"statusCode"}, Value("200"), DecodingErrorKind::typeMismatch, "statusCode"}});
  expectRefusals(fullRouteEvidence(),
                 {{{"probes"}, std::nullopt, DecodingErrorKind::keyNotFound, "probes"},
                  {{"probes"}, Value(), DecodingErrorKind::valueNotFound, "probes"},
                  {{"lastTestedAt"}, std::nullopt, DecodingErrorKind::keyNotFound, "lastTestedAt"},
                  {{"matchedActiveRoute"}, Value("yes"), DecodingErrorKind::typeMismatch, "matchedActiveRoute"},
                  {{"skippedProbeCount"}, Value(1.5), DecodingErrorKind::typeMismatch, "skippedProbeCount"},
                  {{"providerLabel"}, std::nullopt, DecodingErrorKind::keyNotFound, "providerLabel"}});
  // An unknown enumeration text is dataCorrupted, because it is a string but not a known one; a
  // string for a number is a typeMismatch. The last two rows show that an optional record, once
  // present, must be valid in full.
  expectRefusals(
      fullReceipt(),
      {{{"blockers"}, std::nullopt, DecodingErrorKind::keyNotFound, "blockers"},
       {{"artifactPaths"}, Value(), DecodingErrorKind::valueNotFound, "artifactPaths"},
       {{"createdAt"}, std::nullopt, DecodingErrorKind::keyNotFound, "createdAt"},
       {{"stepsAttempted"}, Value(2.5), DecodingErrorKind::typeMismatch, "stepsAttempted"},
       {{"approvalsGranted"}, std::nullopt, DecodingErrorKind::keyNotFound, "approvalsGranted"},
       {{"targetSource"}, Value("browserDOM"), DecodingErrorKind::dataCorrupted, "targetSource"},
       {{"targetConfidence"}, Value("high"), DecodingErrorKind::typeMismatch, "targetConfidence"},
       {{"verification", "strategy"}, Value("dom"), DecodingErrorKind::dataCorrupted, "verification.strategy"},
       {{"routeEvidence", "probes"}, std::nullopt, DecodingErrorKind::keyNotFound, "routeEvidence.probes"}});

  // One bad probe fails the route evidence as a whole.
  const Value evidence = replacing(toValue(minimalRouteEvidence()), {"probes"},
                                   Value(Value::Array{without(toValue(minimalProbe()), {"message"})}));
  // The coding path carries the list index, so the bad element can be found.
  EXPECT_TRUE(failsToDecode<KivoOperatorRouteEvidence>(evidence, DecodingErrorKind::keyNotFound, "probes[0].message"));
  const Value blockers = replacing(toValue(minimalReceipt()), {"blockers"}, Value(Value::Array{Value("a"), Value(1)}));
  EXPECT_TRUE(failsToDecode<KivoOperatorReceipt>(blockers, DecodingErrorKind::typeMismatch, "blockers[1]"));
}

TEST(KivoOperatorReceiptEquality, ListOrderCounts) {
  KivoOperatorReceipt swapped = fullReceipt();
  std::swap(swapped.blockers[0], swapped.blockers[1]);
  EXPECT_NE(swapped, fullReceipt());
  // The change sits in the second probe's text, so equality has to compare the list's elements and
  // not just its length.
  KivoOperatorRouteEvidence otherProbe = fullRouteEvidence();
  otherProbe.probes[1].message += "!";
  EXPECT_NE(otherProbe, fullRouteEvidence());
}

}  // namespace
}  // namespace kivo
