/*
 * Tests the stored form of a staged decision and the timing rule for sending it again. The JSON
 * test takes one record through encoding and decoding, first without its optional members and then
 * with them, before trying hand-written input. The timing test moves only the asking time around a
 * fixed last attempt.
 */
#include "KivoProtocol/queue/staged_approval_decision.h"

#include <gtest/gtest.h>

#include "Support/json/codec.h"

namespace kivo {
namespace {

using support::Date;

TEST(StagedApprovalDecision, JSONWritesOptionalMembersOnlyWhenPresent) {
  // The long fraction in stagedAt must survive the round trip, since equality compares the exact
  // instant.
  KivoStagedApprovalDecision decision{
      *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
      KivoPlatformApprovalResolution{"approval-1", true, std::nullopt, KivoApprovalDecisionSource::notification,
                                     std::nullopt},
      Date::fromTimeIntervalSinceReferenceDate(790000000.123456), std::nullopt, std::nullopt};
  const std::string bare = support::json::encode(decision);
  EXPECT_EQ(bare.find("requestID"), std::string::npos);
  EXPECT_EQ(bare.find("lastAttemptAt"), std::string::npos);
  EXPECT_EQ(support::json::decode<KivoStagedApprovalDecision>(bare), decision);

  decision.requestID = support::Uuid::random();
  decision.lastAttemptAt = Date::fromTimeIntervalSinceReferenceDate(790000001.5);
  EXPECT_EQ(support::json::decode<KivoStagedApprovalDecision>(support::json::encode(decision)), decision);

  const auto nulls = support::json::decode<KivoStagedApprovalDecision>(
      R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","resolution":{"approvalId":"a","approve":false},)"
      R"("stagedAt":3,"requestID":null,"lastAttemptAt":null,"other":[]})");
  EXPECT_FALSE(nulls.requestID);
  EXPECT_FALSE(nulls.lastAttemptAt);
  // Each text lacks one required member: first the ID, then the resolution, then the staging time.
  for (std::string_view json :
       {R"({"resolution":{"approvalId":"a","approve":false},"stagedAt":3})",
        R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","stagedAt":3})",
        R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","resolution":{"approvalId":"a","approve":false}})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(support::json::decode<KivoStagedApprovalDecision>(json), support::json::DecodingError);
  }
}

TEST(StagedApprovalDecision, IsReadyForDeliveryAfterTheRetryDelay) {
  KivoStagedApprovalDecision decision;
  // With no attempt recorded, the delay of 15 is not consulted.
  EXPECT_TRUE(decision.isReadyForDelivery(Date(), 15));
  decision.lastAttemptAt = Date::fromTimeIntervalSinceReferenceDate(100);
  struct Case {
    double at;
    bool ready;
  };
  // After an attempt at 100 the limit is 115, inclusive: 114.9 has waited 14.9 seconds and is
  // refused. Asking at 50 gives -50, so a clock set back means waiting, not sending.
  for (const Case c : {Case{114.9, false}, Case{115, true}, Case{100, false}, Case{50, false}, Case{500, true}}) {
    EXPECT_EQ(decision.isReadyForDelivery(Date::fromTimeIntervalSinceReferenceDate(c.at), 15), c.ready) << c.at;
  }
}

}  // namespace
}  // namespace kivo
