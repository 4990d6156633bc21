/*
 * Pins the rules of promotion and rollback records and their JSON form. The table test starts each
 * case from a complete promoted record, applies one edit and compares the error of validate() with
 * the expected one, where no value means valid. The reading tests go through decode, which adds
 * the record's name and a key path to the fault. Together they fix both which rule fires and which
 * fires first.
 */
#include "KivoProtocol/artifacts/artifact_promotion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"

namespace kivo {
namespace {

using testing::combination;
using testing::contractErrorOf;
using testing::field;
using testing::promotedMetadata;

// One message covers each missing field, so a case using it shows that something is missing, not
// which field.
const auto kIncomplete = combination("promoted requires target, approval, hashes, snapshot, and timestamp");

TEST(ArtifactPromotionMetadata, ValidationRules) {
  struct Case {
    const char* name;
    // Takes the record by reference, so an edit may change one field or replace the whole record.
    std::function<void(KivoArtifactPromotionMetadata&)> edit;
    std::optional<testing::ContractError> expected;
  };
  const Case cases[] = {
      {"complete", [](auto&) {}, std::nullopt},
      {"without summary and rollback",
       [](auto& p) {
         p.summary.reset();
         p.rollback.reset();
       },
       std::nullopt},
      {"no readbackVerifiedAt", [](auto& p) { p.readbackVerifiedAt.reset(); }, kIncomplete},
      {"no sourceHash", [](auto& p) { p.sourceHash.reset(); }, kIncomplete},
      {"target hash in other case",
       [](auto& p) {
         // Both hashes pass the format check, which takes upper and lower case, so the case
         // reaches the comparison and fails there.
         p.targetHash = std::string(64, 'B');
         p.readbackHash = std::string(64, 'b');
       },
       combination("target hash must equal independently read-back hash")},
      {"63-digit source hash", [](auto& p) { p.sourceHash = std::string(63, 'a'); }, field("promotion.sourceHash")},
      {"65-digit target hash", [](auto& p) { p.targetHash = std::string(65, 'a'); }, field("promotion.targetHash")},
      {"g in readback hash", [](auto& p) { p.readbackHash = std::string(63, 'a') + "g"; },
       field("promotion.readbackHash")},
      {"bad hash before status",
       [](auto& p) {
         // Two rules are broken at once. The format check runs before the completeness check, so
         // the malformed hash is reported and the missing targetID is not.
         p.sourceHash = "x";
         p.targetID.reset();
       },
       field("promotion.sourceHash")},
      {"empty target reference", [](auto& p) { p.targetReference = ""; }, field("promotion.targetReference")},
      {"empty approval actor", [](auto& p) { p.approvalActorID = ""; }, field("promotion.approvalActorID")},
      {"bad promotedAt", [](auto& p) { p.promotedAt = "soon"; }, field("promotion.promotedAt")},
      {"empty summary", [](auto& p) { p.summary = ""; }, field("promotion.summary")},
      {"nested rollback snapshot",
       [](auto& p) {
         // The promotion is otherwise complete, so the error can come just from the nested record,
         // and it carries the rollback prefix.
         p.rollback = testing::made<KivoArtifactRollbackMetadata>([](auto& x) {
           x.status = KivoArtifactRollbackStatus::available;
           x.snapshotID = "";
         });
       },
       field("rollback.snapshotID")},
      {"awaiting approval, bare",
       [](auto& p) {
         // Drops everything the fixture filled in, which shows that completeness is not asked for
         // before promotion.
         p = KivoArtifactPromotionMetadata{};
         p.status = KivoArtifactPromotionStatus::awaitingApproval;
       },
       std::nullopt},
      {"rejected, unequal hashes",
       [](auto& p) {
         // validate() returns on this status before it compares hashes, so a record of a refused
         // promotion can keep a mismatch.
         p.status = KivoArtifactPromotionStatus::rejected;
         p.targetHash = std::string(64, 'c');
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one edit from leaking into the next.
    KivoArtifactPromotionMetadata promotion = promotedMetadata();
    // Set before the edit, so that the complete case covers a present summary and another case has
    // one to clear.
    promotion.summary = "Promoted after approval";
    c.edit(promotion);
    EXPECT_EQ(contractErrorOf([&] { promotion.validate(); }), c.expected) << c.name;
  }
}

// Applied without any details passes, while a detail that is present has to keep its own rule.
TEST(ArtifactRollbackMetadata, StatusIsFreeAndFieldsAreBounded) {
  EXPECT_FALSE(contractErrorOf([] {
    testing::made<KivoArtifactRollbackMetadata>([](auto& x) {
      x.status = KivoArtifactRollbackStatus::applied;
    }).validate();
  }));
  EXPECT_EQ(contractErrorOf(
                [] { testing::made<KivoArtifactRollbackMetadata>([](auto& x) { x.reference = ""; }).validate(); }),
            field("rollback.reference"));
  EXPECT_EQ(
      contractErrorOf([] {
        // One character over the limit of 4096.
        testing::made<KivoArtifactRollbackMetadata>([](auto& x) { x.summary = std::string(4097, 's'); }).validate();
      }),
      field("rollback.summary"));
  EXPECT_EQ(contractErrorOf(
                [] { testing::made<KivoArtifactRollbackMetadata>([](auto& x) { x.createdAt = "x"; }).validate(); }),
            field("rollback.createdAt"));
}

TEST(ArtifactPromotionMetadata, ReadingAndWriting) {
  const auto awaiting = support::json::decode<KivoArtifactPromotionMetadata>(R"({"status":"awaiting_approval"})");
  EXPECT_EQ(awaiting.status, KivoArtifactPromotionStatus::awaitingApproval);
  // Absent optionals are left out when writing, not written as null.
  EXPECT_EQ(support::json::encode(awaiting), R"({"status":"awaiting_approval"})");
  EXPECT_TRUE(testing::decodingErrorOf<KivoArtifactPromotionMetadata>(R"({"status":"awaitingApproval"})"));
  // A null is refused while the member is read, so the path names the key, unlike the validation
  // faults below with their empty path.
  testing::expectCorrupted<KivoArtifactPromotionMetadata>(R"({"status":"failed","summary":null})", "summary",
                                                          kArtifactExplicitNullMessage);
  testing::expectCorrupted<KivoArtifactPromotionMetadata>(
      R"({"status":"failed","summary":""})", "", testing::fieldErrorText("promotion", field("promotion.summary")));
  // The inner record is validated as it is read, so the text names rollback and not promotion, and
  // the path stays empty despite the nesting.
  testing::expectCorrupted<KivoArtifactPromotionMetadata>(
      R"({"status":"failed","rollback":{"status":"applied","snapshotID":""}})", "",
      testing::fieldErrorText("rollback", field("rollback.snapshotID")));
  KivoArtifactPromotionMetadata full = promotedMetadata();
  // Fills each rollback member in declaration order, so a member lost in writing or reading breaks
  // the equality below.
  full.rollback =
      KivoArtifactRollbackMetadata{KivoArtifactRollbackStatus::available, "ref", "snap", "s", testing::kTimestamp};
  EXPECT_EQ(support::json::decode<KivoArtifactPromotionMetadata>(support::json::encode(full)), full);
}

TEST(ArtifactLifecycle, RawValuesKeepLowerCamelCase) {
  EXPECT_EQ(support::json::encode(KivoArtifactLifecycle::readyForReview), R"("readyForReview")");
  EXPECT_EQ(support::json::fromRawValue<KivoArtifactLifecycle>("awaitingPromotion"),
            KivoArtifactLifecycle::awaitingPromotion);
  // The snake case used by the other two enumerations of the header is not accepted here.
  EXPECT_FALSE(support::json::fromRawValue<KivoArtifactLifecycle>("ready_for_review"));
  // Adding a stage has to change this number.
  EXPECT_EQ(support::json::allCases<KivoArtifactLifecycle>().size(), 10u);
}

}  // namespace
}  // namespace kivo
