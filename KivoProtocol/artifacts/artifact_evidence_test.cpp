/*
 * Tests evidence as a whole: its own fields, the handing on of checks to its nested parts, and its
 * JSON form. A table of edits is applied to a valid sample, and each case expects one exact error
 * or none. The nested cases break just one rule of each part, enough to show that the part's
 * validate() is called. The JSON test then derives faulty texts from one good text by small string
 * edits.
 */
#include "KivoProtocol/artifacts/artifact_evidence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"

namespace kivo {
namespace {

using testing::combination;
using testing::contractErrorOf;
using testing::field;
using testing::sampleEvidence;

TEST(ArtifactEvidence, ValidationRules) {
  struct Case {
    const char* name;
    std::function<void(KivoArtifactEvidence&)> edit;
    std::optional<testing::ContractError> expected;
  };
  // The size cases sit on both edges of the range, 0 and 2^53 - 1, and one step outside each. The
  // nested promotions show three outcomes: one awaiting approval passes, a complete promoted one
  // is refused because it is nested, and an incomplete one fails earlier by the promotion's own
  // rule.
  const Case cases[] = {
      {"valid", [](auto&) {}, std::nullopt},
      {"size 0", [](auto& e) { e.sizeBytes = 0; }, std::nullopt},
      {"size 2^53 - 1", [](auto& e) { e.sizeBytes = 9'007'199'254'740'991; }, std::nullopt},
      {"size 2^53", [](auto& e) { e.sizeBytes = 9'007'199'254'740'992; }, field("evidence.sizeBytes")},
      {"size -1", [](auto& e) { e.sizeBytes = -1; }, field("evidence.sizeBytes")},
      {"upper-case sha256", [](auto& e) { e.sha256 = std::string(64, 'E'); }, std::nullopt},
      {"non-hex sha256", [](auto& e) { e.sha256 = std::string(63, 'e') + "z"; }, field("evidence.sha256")},
      {"identity before reference",
       [](auto& e) {
         // The ID and the reference are both bad here; the expected error proves that the ID is
         // checked first.
         e.artifactID = "";
         e.localReference = {};
       },
       field("evidence.artifactID")},
      {"no reference", [](auto& e) { e.localReference = {}; }, combination("local reference requires path or uri")},
      {"empty MIME type", [](auto& e) { e.mimeType = ""; }, field("evidence.mimeType")},
      {"negative pages", [](auto& e) { e.shape.pageCount = -1; }, field("shape.pageCount")},
      {"bad provenance", [](auto& e) { e.provenance.rendererID = ""; }, field("provenance.rendererID")},
      {"bad result", [](auto& e) { e.validation.summary = ""; }, field("validation.summary")},
      {"bad staging",
       [](auto& e) {
         e.staging = KivoArtifactStagingMetadata{"r", "", testing::kTimestamp};
       },
       field("staging.relativePath")},
      {"awaiting nested promotion",
       [](auto& e) {
         e.promotion = testing::made<KivoArtifactPromotionMetadata>(
             [](auto& x) { x.status = KivoArtifactPromotionStatus::awaitingApproval; });
       },
       std::nullopt},
      {"complete nested promotion", [](auto& e) { e.promotion = testing::promotedMetadata(); },
       combination("nested promotion metadata is non-authoritative; only canonical promotion may be promoted")},
      {"incomplete nested promotion",
       [](auto& e) {
         // Only the status is set to promoted, without the details that status calls for, so the
         // promotion's own check throws before the evidence can object to the nesting.
         e.promotion = testing::made<KivoArtifactPromotionMetadata>(
             [](auto& x) { x.status = KivoArtifactPromotionStatus::promoted; });
       },
       combination("promoted requires target, approval, hashes, snapshot, and timestamp")},
      {"bad rollback",
       [](auto& e) { e.rollback = testing::made<KivoArtifactRollbackMetadata>([](auto& x) { x.summary = ""; }); },
       field("rollback.summary")},
  };
  for (const Case& c : cases) {
    // Each case edits a new copy of the sample, so the order of the table does not matter.
    KivoArtifactEvidence evidence = sampleEvidence();
    c.edit(evidence);
    EXPECT_EQ(contractErrorOf([&] { evidence.validate(); }), c.expected) << c.name;
  }
}

TEST(ArtifactEvidence, ReadingAndWriting) {
  // This text leaves out shape and the three optional parts. A failed validation result is still
  // acceptable evidence: the status is recorded, not judged.
  const std::string json =
      R"({"artifactID":"art-1","localReference":{"uri":"file:///x"},"mimeType":"text/plain","sha256":")" +
      testing::kHash +
      R"(","sizeBytes":3,"provenance":{"rendererID":"r","generatedAt":"2024-05-01T12:00:00Z"},)"
      R"("validation":{"status":"failed","structuralStatus":"failed","semanticStatus":"not_run","summary":"s"}})";
  const auto read = support::json::decode<KivoArtifactEvidence>(json);
  // The missing shape reads as one with no counts and is written as an empty object, so the key
  // appears in the output although the input lacked it. Reading that output again must give an
  // equal value.
  EXPECT_EQ(read.shape, KivoArtifactShapeMetadata{});
  EXPECT_NE(support::json::encode(read).find(R"("shape":{})"), std::string::npos);
  EXPECT_EQ(support::json::decode<KivoArtifactEvidence>(support::json::encode(read)), read);

  std::string nullStaging = json;
  // The insertion point is just before the closing brace, which keeps the text valid JSON with one
  // more key.
  nullStaging.insert(nullStaging.size() - 1, R"(,"staging":null)");
  testing::expectCorrupted<KivoArtifactEvidence>(nullStaging, "staging", kArtifactExplicitNullMessage);

  std::string badResult = json;
  // The 13 characters replaced are the whole "summary":"s" pair, quotes included.
  badResult.replace(badResult.find(R"("summary":"s")"), 13, R"("summary":"")");
  // The error carries the name of the nested result, "validation.result", and not "evidence": the
  // part is validated as it is read, and its error is passed on as it stands.
  testing::expectCorrupted<KivoArtifactEvidence>(
      badResult, "", testing::fieldErrorText("validation.result", field("validation.summary")));

  std::string tooLarge = json;
  // 2^53 fits a 64-bit integer, so the number itself reads without error and the evidence's own
  // range check refuses it.
  tooLarge.replace(tooLarge.find(R"("sizeBytes":3)"), 13, R"("sizeBytes":9007199254740992)");
  testing::expectCorrupted<KivoArtifactEvidence>(tooLarge, "",
                                                 testing::fieldErrorText("evidence", field("evidence.sizeBytes")));
}

}  // namespace
}  // namespace kivo
