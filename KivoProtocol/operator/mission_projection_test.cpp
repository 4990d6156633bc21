/*
 * Fixes the JSON form of the mission projection and the raw values of its two enumerations. A
 * complete sample is encoded, read back, and then altered one key at a time to see which error is
 * raised and at which path. Unlike a posture lane, the projection has no optional keys of its own,
 * so missing and null are both refused. Equality is checked down into the nested posture.
 */
#include "KivoProtocol/operator/mission_projection.h"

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

// Leaves the optional lane fields empty; these tests need a valid posture, not a full one.
KivoMissionPostureLane lane(std::string headline) {
  return {.state = KivoMissionPostureState::ready, .headline = std::move(headline), .detail = "Fine"};
}

// Gives the text fields of the projection different values, so two swapped keys would show in the
// encoded string.
KivoMissionProjection sampleProjection() {
  return {.state = KivoMissionProjectionState::waitingApproval,
          .title = "Reply to Kim",
          .subtitle = "Mail",
          .kivoUnderstanding = "Send a short reply",
          .nextActionTitle = "Review",
          .nextActionDetail = "One approval waits",
          .nextActionKind = KivoMissionProjectionActionKind::reviewApproval,
          .approvals = {.count = 1, .title = "One approval", .detail = "Send mail"},
          .proofStatus = "Not checked yet",
          .workspace = "No workspace",
          .model = "Local model",
          .accessAndSafety = "Screen recording granted",
          .screenContext = "Safari, Inbox",
          .kivoRole = "Operator",
          .posture = {.readiness = lane("Ready"),
                      .proof = lane("Proof"),
                      .providerModel = lane("Model"),
                      .memoryResume = lane("Memory"),
                      .approvals = {.count = 1,
                                    .state = KivoMissionPostureState::waiting,
                                    .headline = "One",
                                    .detail = "Waiting"},
                      .accessRecovery = lane("Access"),
                      .receiptSummary = lane("Receipt")},
          .updatedAt = at(786123456)};
}

TEST(KivoMissionProjectionVocabulary, RawValuesAreTheCaseNames) {
  expectRawValues<KivoMissionProjectionState>({"setupNeeded", "waitingApproval", "working", "verifying", "receiptReady",
                                               "continueWork", "reviewNext", "recover", "attachWorkspace", "ask"});
  expectRawValues<KivoMissionProjectionActionKind>({"unlockAccess", "reviewApproval", "watchWork", "verify",
                                                    "openReceipt", "continueWork", "recover", "attachWorkspace",
                                                    "ask"});
  // The posture states use snake case, as in "needs_setup", but these two enumerations do not, so
  // the snake case spelling must find no match.
  EXPECT_FALSE(support::json::fromRawValue<KivoMissionProjectionState>("waiting_approval"));
  EXPECT_FALSE(support::json::fromRawValue<KivoMissionProjectionActionKind>("continue_work"));
}

TEST(KivoMissionProjectionCoding, WritesEveryKeyInOrderAndRoundTrips) {
  const std::string json = support::json::encode(sampleProjection());
  // Compares everything before the posture, whose own format is not repeated here. If the posture
  // key were missing, find would return npos, substr would keep the whole string, and the
  // comparison would fail.
  EXPECT_EQ(json.substr(0, json.find(R"(,"posture":)")),
            R"({"state":"waitingApproval","title":"Reply to Kim","subtitle":"Mail",)"
            R"("kivoUnderstanding":"Send a short reply","nextActionTitle":"Review",)"
            R"("nextActionDetail":"One approval waits","nextActionKind":"reviewApproval",)"
            R"("approvals":{"count":1,"title":"One approval","detail":"Send mail"},"proofStatus":"Not checked yet",)"
            R"("workspace":"No workspace","model":"Local model","accessAndSafety":"Screen recording granted",)"
            R"("screenContext":"Safari, Inbox","kivoRole":"Operator")");
  // Cuts as many characters from the end as the expected text has, which shows that updatedAt is
  // the last key and that the object closes right after it.
  EXPECT_EQ(json.substr(json.size() - std::string_view(R"(,"updatedAt":786123456})").size()),
            R"(,"updatedAt":786123456})");
  expectRoundTrips(sampleProjection());

  // Both enumerations hold "continueWork", each in its own table.
  const Value continued = replacing(replacing(toValue(sampleProjection()), {"state"}, Value("continueWork")),
                                    {"nextActionKind"}, Value("continueWork"));
  // Setting both fields to the same text shows that each is looked up in its own enumeration and
  // gives its own type.
  const auto read = fromValue<KivoMissionProjection>(continued);
  EXPECT_EQ(read.state, KivoMissionProjectionState::continueWork);
  EXPECT_EQ(read.nextActionKind, KivoMissionProjectionActionKind::continueWork);

  // Zero and empty strings are ordinary values: they are written out, not skipped, because a
  // reader would refuse the missing keys.
  const KivoMissionApprovalSummary none{.count = 0, .title = "", .detail = ""};
  EXPECT_EQ(support::json::encode(none), R"({"count":0,"title":"","detail":""})");
  EXPECT_EQ(support::json::decode<KivoMissionApprovalSummary>(R"({"count":0,"title":"","detail":""})"), none);
}

TEST(KivoMissionProjectionCoding, EveryKeyIsRequired) {
  const Value json = toValue(sampleProjection());
  for (const std::string_view key : {"state", "title", "subtitle", "kivoUnderstanding", "nextActionTitle",
                                     "nextActionDetail", "nextActionKind", "approvals", "proofStatus", "workspace",
                                     "model", "accessAndSafety", "screenContext", "kivoRole", "posture", "updatedAt"}) {
    // The same key is tested twice, first removed and then set to null. Both must fail, but with
    // different error kinds, so a caller can tell an absent key from an empty one.
    EXPECT_TRUE(failsToDecode<KivoMissionProjection>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    EXPECT_TRUE(
        failsToDecode<KivoMissionProjection>(replacing(json, {key}, Value()), DecodingErrorKind::valueNotFound, key));
  }
  // These cases cover wrong values and faults inside nested objects. "Verify" fails for its
  // capital letter and 1.5 for not being a whole number, while a key missing two levels down must
  // report its full path, as in "posture.approvals.count".
  expectRefusals(
      sampleProjection(),
      {{{"state"}, Value("waiting_approval"), DecodingErrorKind::dataCorrupted, "state"},
       {{"nextActionKind"}, Value("Verify"), DecodingErrorKind::dataCorrupted, "nextActionKind"},
       {{"approvals", "count"}, Value(1.5), DecodingErrorKind::typeMismatch, "approvals.count"},
       {{"approvals", "detail"}, std::nullopt, DecodingErrorKind::keyNotFound, "approvals.detail"},
       {{"posture", "proof"}, std::nullopt, DecodingErrorKind::keyNotFound, "posture.proof"},
       {{"posture", "approvals", "count"}, std::nullopt, DecodingErrorKind::keyNotFound, "posture.approvals.count"}});
}

TEST(KivoMissionProjectionEquality, NestedPostureCounts) {
  KivoMissionProjection other = sampleProjection();
  // Changes one headline two levels down; the projections must differ although their own direct
  // fields all match.
  other.posture.receiptSummary.headline = "Receipt ready";
  EXPECT_NE(other, sampleProjection());
  KivoMissionProjection later = sampleProjection();
  // The time takes part in equality, so two projections with the same content but different times
  // are not equal.
  later.updatedAt = at(786123457);
  EXPECT_NE(later, sampleProjection());
}

}  // namespace
}  // namespace kivo
