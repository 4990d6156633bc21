/*
 * Checks the JSON form, equality and hashing of timeline items. Most cases start from one valid
 * item, change a copy and look at the outcome, so a failure points at the field that was changed.
 * The shared test helpers do the round trips and compare the kind and path of decoding errors.
 */
#include "KivoProtocol/receipts/proof_timeline.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// Leaves evidenceKind and redactedDetails unset, so the coding test can see what absent optionals
// look like in JSON.
KivoProofTimelineItem sampleItem() {
  return {.id = "t-1",
          .phase = KivoProofTimelinePhase::approval,
          .status = KivoProofTimelineStatus::passed,
          .title = "Approved",
          .summary = "approved by you",
          .timestamp = support::Date::fromTimeIntervalSince1970(1'700'000'000)};
}

TEST(KivoProofTimelineVocabulary, RawValuesInTableOrder) {
  expectRawValues<KivoProofTimelinePhase>({"asked", "planned", "approval", "acted", "verified", "receipt"});
  expectRawValues<KivoProofTimelineStatus>({"pending", "active", "passed", "failed", "skipped", "blocked"});
}

TEST(KivoProofTimelineItemCoding, OptionalKeysAndRequiredKeys) {
  expectRoundTrips(sampleItem());
  KivoProofTimelineItem full = sampleItem();
  full.evidenceKind = "log";
  full.redactedDetails = "***";
  expectRoundTrips(full);
  const Value json = toValue(sampleItem());
  EXPECT_EQ(json.find("evidenceKind"), nullptr);
  EXPECT_EQ(json.find("redactedDetails"), nullptr);
  for (const char* key : {"id", "phase", "status", "title", "summary", "timestamp"}) {
    EXPECT_TRUE(failsToDecode<KivoProofTimelineItem>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
  }
  // Names match by exact case: "Approval" is still a string, so the error is dataCorrupted, not a
  // type mismatch.
  EXPECT_TRUE(failsToDecode<KivoProofTimelineItem>(replacing(json, {"phase"}, Value("Approval")),
                                                   DecodingErrorKind::dataCorrupted, "phase"));
}

TEST(KivoProofTimelineItemEquality, TimestampsCountAndTextsAreCanonical) {
  KivoProofTimelineItem later = sampleItem();
  // Half a second is enough to make two items differ.
  later.timestamp = later.timestamp.addingTimeInterval(0.5);
  EXPECT_NE(later, sampleItem());
  KivoProofTimelineItem composed = sampleItem();
  // One code point here, e plus a combining accent below: different bytes, same canonical text.
  composed.summary = "caf\u00E9";
  KivoProofTimelineItem decomposed = sampleItem();
  decomposed.summary = "cafe\u0301";
  EXPECT_EQ(composed, decomposed);
  // Equal items must hash equally, or hashed containers would hold both.
  EXPECT_EQ(support::json::CanonicalHash{}(composed), support::json::CanonicalHash{}(decomposed));
}

}  // namespace
}  // namespace kivo
