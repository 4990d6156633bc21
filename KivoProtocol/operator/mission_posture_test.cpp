/*
 * Fixes the JSON form of the mission posture: key names and order, how optional values are written
 * and read, and which errors faulty input gives. The tests start from one sample posture and
 * change a single value at a time, so a failure points to that value. Decoding errors are checked
 * for their kind and for the path they report. A last test covers equality, including values
 * nested inside lanes.
 */
#include "KivoProtocol/operator/mission_posture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "KivoProtocol/operator/testing/operator_test_fixtures.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// Fills all three optionals, so encoding this lane shows the full set of keys.
KivoMissionPostureLane lane(KivoMissionPostureState state, std::string headline) {
  return {.state = state,
          .headline = std::move(headline),
          .detail = "One sentence.",
          .nextAction = "Open settings",
          .sourceID = "src-1",
          .updatedAt = at(786123456)};
}

// Mixes full lanes with providerModel, which has an empty detail and no optionals, so the round
// trip covers both forms. The approvals time differs by one from that of the lanes, so a mix-up
// between them would show.
KivoMissionPosture samplePosture() {
  return {.readiness = lane(KivoMissionPostureState::ready, "Ready"),
          .proof = lane(KivoMissionPostureState::verifying, "Checking"),
          .providerModel = {.state = KivoMissionPostureState::available, .headline = "Local model", .detail = ""},
          .memoryResume = lane(KivoMissionPostureState::unknown, "No memory"),
          .approvals = {.count = 2,
                        .state = KivoMissionPostureState::waiting,
                        .headline = "Two approvals",
                        .detail = "Review them",
                        .nextAction = "Review",
                        .sourceID = "approvals",
                        .updatedAt = at(786123457)},
          .accessRecovery = lane(KivoMissionPostureState::needsSetup, "Screen recording"),
          .receiptSummary = lane(KivoMissionPostureState::blocked, "No receipt")};
}

TEST(KivoMissionPostureCoding, LanesWriteTheirKeysAndRoundTrip) {
  expectRawValues<KivoMissionPostureState>(
      {"ready", "needs_setup", "waiting", "active", "verifying", "blocked", "available", "unavailable", "unknown"});
  // The state is written as "needs_setup", not as its C++ name, and the date as a bare number.
  EXPECT_EQ(support::json::encode(lane(KivoMissionPostureState::needsSetup, "Setup")),
            R"({"state":"needs_setup","headline":"Setup","detail":"One sentence.","nextAction":"Open settings",)"
            R"("sourceID":"src-1","updatedAt":786123456})");
  EXPECT_EQ(support::json::encode(samplePosture().approvals),
            R"({"count":2,"state":"waiting","headline":"Two approvals","detail":"Review them","nextAction":"Review",)"
            R"("sourceID":"approvals","updatedAt":786123457})");
  const std::string posture = support::json::encode(samplePosture());
  // Each pattern includes the punctuation before its key: readiness must open the object and the
  // others must follow a comma. The search proves presence, not the order among the later lanes.
  for (const std::string_view key :
       {R"({"readiness":{)", R"(,"proof":{)", R"(,"providerModel":{)", R"(,"memoryResume":{)",
        R"(,"approvals":{"count":2,)", R"(,"accessRecovery":{)", R"(,"receiptSummary":{)"}) {
    EXPECT_NE(posture.find(key), std::string::npos) << key;
  }
  expectRoundTrips(samplePosture());
  expectRoundTrips(samplePosture().approvals);
}

TEST(KivoMissionPostureCoding, OptionalsMayBeMissingOrNull) {
  const std::string bare = R"({"state":"active","headline":"Working","detail":"On it"})";
  const KivoMissionPostureLane expected{
      .state = KivoMissionPostureState::active, .headline = "Working", .detail = "On it"};
  EXPECT_EQ(support::json::decode<KivoMissionPostureLane>(bare), expected);
  // Empty optionals are left out when writing instead of being written as null, so the short form
  // comes back unchanged.
  EXPECT_EQ(support::json::encode(expected), bare);
  // An explicit null reads the same as a missing key, and the unknown key "other" is ignored.
  EXPECT_EQ(support::json::decode<KivoMissionPostureLane>(
                R"({"state":"active","headline":"Working","detail":"On it","nextAction":null,"sourceID":null,)"
                R"("updatedAt":null,"other":1})"),
            expected);
}

TEST(KivoMissionPostureCoding, RequiredValuesAndLanesFailWhenMissing) {
  const KivoMissionPostureLane sample = lane(KivoMissionPostureState::ready, "Ready");
  // "needsSetup" is the C++ case name and must be refused, as JSON uses "needs_setup". An optional
  // field may be absent, but a value of the wrong type, such as "yesterday" for a date, is still
  // an error.
  expectRefusals(sample, {{{"detail"}, Value(), DecodingErrorKind::valueNotFound, "detail"},
                          {{"headline"}, std::nullopt, DecodingErrorKind::keyNotFound, "headline"},
                          {{"state"}, Value("needsSetup"), DecodingErrorKind::dataCorrupted, "state"},
                          {{"updatedAt"}, Value("yesterday"), DecodingErrorKind::typeMismatch, "updatedAt"}});
  // The count must be a whole number: 2.5 is refused, not rounded.
  expectRefusals(samplePosture().approvals, {{{"count"}, std::nullopt, DecodingErrorKind::keyNotFound, "count"},
                                             {{"count"}, Value(2.5), DecodingErrorKind::typeMismatch, "count"},
                                             {{"state"}, std::nullopt, DecodingErrorKind::keyNotFound, "state"}});
  for (const std::string_view key :
       {"readiness", "proof", "providerModel", "memoryResume", "approvals", "accessRecovery", "receiptSummary"}) {
    // Removes one lane at a time from a valid posture, so the missing key is the sole cause of the
    // failure.
    EXPECT_TRUE(failsToDecode<KivoMissionPosture>(without(toValue(samplePosture()), {key}),
                                                  DecodingErrorKind::keyNotFound, key));
  }
  // The text "2" is not converted to a number, and the error path leads through the lane to the
  // field.
  EXPECT_TRUE(failsToDecode<KivoMissionPosture>(replacing(toValue(samplePosture()), {"approvals", "count"}, Value("2")),
                                                DecodingErrorKind::typeMismatch, "approvals.count"));
}

TEST(KivoMissionPostureEquality, EveryFieldCounts) {
  KivoMissionPosture other = samplePosture();
  other.approvals.count = 3;
  EXPECT_NE(other, samplePosture());
  KivoMissionPosture noSource = samplePosture();
  // A lane without a source must differ from one with a source, even when the rest matches.
  noSource.proof.sourceID.reset();
  EXPECT_NE(noSource, samplePosture());
  EXPECT_EQ(samplePosture(), samplePosture());
}

}  // namespace
}  // namespace kivo
