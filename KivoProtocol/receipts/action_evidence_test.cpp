/*
 * Tests how strictly the two receipt records are read and what makes two of them equal. Most
 * decoding cases start from a fully populated record turned into a JSON value, then remove or
 * replace one member and check the kind of error and the key it names. The equality cases change
 * one field of a fresh copy.
 */
#include "KivoProtocol/receipts/action_evidence.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Sets every field, so each key the decoding cases remove or replace is really there. Designated
// initializers must follow the declaration order, so reordering the struct means reordering this
// list.
KivoActionEvidence fullEvidence() {
  return {.schemaVersion = 1,
          .actionID = "action-1",
          .correlationID = "corr-1",
          .approvalID = "approval-1",
          .receiptID = "receipt-1",
          .requestedTarget = "Save button",
          .observedTarget = "Save",
          .canonicalTarget = "app:TextEdit/button:Save",
          .executionStatus = KivoEvidenceExecutionStatus::succeeded,
          .verificationStatus = KivoEvidenceVerificationStatus::passed,
          .proofStrength = KivoReplayVerificationStrength::strong,
          .verifierID = "screen-diff",
          .verifierVersion = "2",
          .summary = "Saved",
          .nextAction = "Close the window",
          .revision = 4,
          .updatedAt = Date::fromTimeIntervalSince1970(1'700'000'000)};
}

// Leaves all optional members absent and the revision at its default of 0.
KivoActionEvidence minimalEvidence() {
  KivoActionEvidence evidence;
  evidence.schemaVersion = 1;
  evidence.actionID = "action-1";
  evidence.correlationID = "corr-1";
  evidence.executionStatus = KivoEvidenceExecutionStatus::notRun;
  evidence.verificationStatus = KivoEvidenceVerificationStatus::pending;
  evidence.updatedAt = Date::fromTimeIntervalSince1970(1'700'000'000);
  return evidence;
}

KivoContinuityIdentity fullContinuity() {
  return {.coreSessionID = "core-1",
          .taskID = "task-1",
          .chatSessionID = "chat-1",
          .workspaceID = "ws-1",
          .workspaceGeneration = Date::fromTimeIntervalSince1970(1'699'999'000),
          .replayRunID = "run-1",
          .correlationID = "corr-1",
          .approvalID = "approval-1",
          .originatingSurface = KivoAutonomySurface::rarova,
          .executionSurface = KivoAutonomySurface::mac};
}

TEST(KivoActionEvidenceCoding, RoundTripsUnderBothCoders) {
  expectRoundTrips(fullEvidence());
  expectRoundTrips(minimalEvidence());
  expectRoundTrips(fullContinuity());
  expectRoundTrips(KivoContinuityIdentity{});
}

// The two key lists together cover all 17 fields, ten optional and seven required; a new field
// belongs in one of them.
TEST(KivoActionEvidenceCoding, DecodingCases) {
  const Value json = toValue(fullEvidence());
  // An optional member may be missing or null, but a value of the wrong type is still an error and
  // is not read as absent.
  for (const char* key : {"approvalID", "receiptID", "requestedTarget", "observedTarget", "canonicalTarget",
                          "proofStrength", "verifierID", "verifierVersion", "summary", "nextAction"}) {
    EXPECT_NO_THROW(fromValue<KivoActionEvidence>(without(json, {key}))) << key;
    EXPECT_NO_THROW(fromValue<KivoActionEvidence>(replacing(json, {key}, Value()))) << key;
    EXPECT_TRUE(
        failsToDecode<KivoActionEvidence>(replacing(json, {key}, Value(true)), DecodingErrorKind::typeMismatch, key));
  }
  // The struct's defaults, such as revision 0, do not stand in for missing input. A missing key
  // and a null are told apart by the error kind.
  for (const char* key : {"schemaVersion", "actionID", "correlationID", "executionStatus", "verificationStatus",
                          "revision", "updatedAt"}) {
    EXPECT_TRUE(failsToDecode<KivoActionEvidence>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    EXPECT_TRUE(
        failsToDecode<KivoActionEvidence>(replacing(json, {key}, Value()), DecodingErrorKind::valueNotFound, key));
  }
  // Each status has its own words.
  EXPECT_TRUE(failsToDecode<KivoActionEvidence>(replacing(json, {"executionStatus"}, Value("passed")),
                                                DecodingErrorKind::dataCorrupted, "executionStatus"));
  EXPECT_TRUE(failsToDecode<KivoActionEvidence>(replacing(json, {"verificationStatus"}, Value("succeeded")),
                                                DecodingErrorKind::dataCorrupted, "verificationStatus"));
  // Raw values are case-sensitive, and an unknown word fails the whole record even though this
  // member is optional.
  EXPECT_TRUE(failsToDecode<KivoActionEvidence>(replacing(json, {"proofStrength"}, Value("Strong")),
                                                DecodingErrorKind::dataCorrupted, "proofStrength"));
  // Versions and revisions are carried, never judged.
  EXPECT_EQ(fromValue<KivoActionEvidence>(replacing(json, {"schemaVersion"}, Value(-9))).schemaVersion, -9);
}

TEST(KivoContinuityIdentityCoding, EmptyObjectIsAnIdentity) {
  EXPECT_EQ(support::json::decode<KivoContinuityIdentity>("{}"), KivoContinuityIdentity{});
  EXPECT_EQ(support::json::encode(KivoContinuityIdentity{}), "{}");

  // Null is read as absent and is not written back, so decoding and encoding again can shorten the
  // text.
  const auto nullTask = support::json::decode<KivoContinuityIdentity>(R"({"taskID":null,"workspaceID":"w"})");
  KivoContinuityIdentity workspaceOnly;
  workspaceOnly.workspaceID = "w";
  EXPECT_EQ(nullTask, workspaceOnly);
  EXPECT_EQ(support::json::encode(nullTask), R"({"workspaceID":"w"})");

  EXPECT_EQ(support::json::decode<KivoContinuityIdentity>(R"({"executionSurface":"hub"})").executionSurface,
            KivoAutonomySurface::hub);
  // An unknown surface is an error, not an absent value. It is reported as corrupted data because
  // the type is right and only the word is wrong; the text given as a date below is a type
  // mismatch.
  EXPECT_TRUE(failsToDecode<KivoContinuityIdentity>(R"({"executionSurface":"phone"})", DecodingErrorKind::dataCorrupted,
                                                    "executionSurface"));
  EXPECT_TRUE(failsToDecode<KivoContinuityIdentity>(R"({"originatingSurface":"studio"})",
                                                    DecodingErrorKind::dataCorrupted, "originatingSurface"));
  EXPECT_TRUE(failsToDecode<KivoContinuityIdentity>(R"({"workspaceGeneration":"soon"})",
                                                    DecodingErrorKind::typeMismatch, "workspaceGeneration"));
}

TEST(KivoActionEvidenceEquality, ExactInstantsPresenceAndCanonicalTexts) {
  KivoActionEvidence later = fullEvidence();
  // Half a second is enough to make two records differ; times are not compared by whole seconds.
  later.updatedAt = later.updatedAt.addingTimeInterval(0.5);
  EXPECT_NE(later, fullEvidence());

  // An empty summary is present, so it is not equal to a missing one.
  KivoActionEvidence emptySummary = minimalEvidence();
  emptySummary.summary = "";
  EXPECT_NE(emptySummary, minimalEvidence());

  // The first text spells the last letter as "e" plus a combining accent, the second as one code
  // point: 6 bytes against 5 in UTF-8. They are canonically equivalent and so equal, which a byte
  // comparison would deny.
  KivoActionEvidence decomposed = fullEvidence();
  decomposed.observedTarget = "Cafe\u0301";
  KivoActionEvidence precomposed = fullEvidence();
  precomposed.observedTarget = "Caf\u00E9";
  EXPECT_EQ(decomposed, precomposed);
  // Canonical equivalence does not fold case, so a small "c" makes the records differ.
  precomposed.observedTarget = "caf\u00E9";
  EXPECT_NE(decomposed, precomposed);

  KivoContinuityIdentity otherSurface = fullContinuity();
  otherSurface.executionSurface = KivoAutonomySurface::cli;
  EXPECT_NE(otherSurface, fullContinuity());
}

}  // namespace
}  // namespace kivo
