/*
 * Tests the descriptive evidence parts one by one, both by calling validate() on values built in
 * code and by decoding JSON. The validation tests start from a good value, change a field and
 * compare the exact error, where an empty optional stands for success. Several cases break two
 * fields at once to fix the order of the checks. The JSON tests cover defaults, unknown keys,
 * explicit nulls and how a validation error looks after reading.
 */
#include "KivoProtocol/artifacts/artifact_evidence_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"

namespace kivo {
namespace {

using testing::combination;
using testing::contractErrorOf;
using testing::field;

TEST(ArtifactLocalReference, ValidationRules) {
  const auto check = [](std::optional<std::string> path, std::optional<std::string> uri) {
    return contractErrorOf([&] { KivoArtifactLocalReference{path, uri}.validate(); });
  };
  std::string wide;
  for (int i = 0; i < 4096; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(check(std::nullopt, std::nullopt), combination("local reference requires path or uri"));
  // A good URI does not make up for an empty path: each present text must pass by itself.
  EXPECT_EQ(check("", "file:///x"), field("localReference.path"));
  EXPECT_EQ(check(std::nullopt, ""), field("localReference.uri"));
  EXPECT_FALSE(check(std::string(4096, 'p'), std::nullopt));
  EXPECT_EQ(check(std::string(4097, 'p'), std::nullopt), field("localReference.path"));
  EXPECT_FALSE(check(wide, std::nullopt));  // 4,096 characters in 8,192 bytes
}

TEST(ArtifactShapeMetadata, CountsAreZeroOrMoreInOrder) {
  KivoArtifactShapeMetadata shape;
  EXPECT_FALSE(contractErrorOf([&] { shape.validate(); }));
  shape.pageCount = 0;
  // Two counts are negative at once. The row count comes first in the order of checks, so it is
  // reported, and the slide count shows up only once the row count is mended.
  shape.rowCount = -1;
  shape.slideCount = -5;
  EXPECT_EQ(contractErrorOf([&] { shape.validate(); }), field("shape.rowCount"));
  shape.rowCount = 0;
  EXPECT_EQ(contractErrorOf([&] { shape.validate(); }), field("shape.slideCount"));
  // Absent counts are left out of the JSON altogether, not written as null, which the reader would
  // refuse.
  EXPECT_EQ(support::json::encode(KivoArtifactShapeMetadata{}), "{}");
}

TEST(ArtifactProvenance, ValidationRules) {
  struct Case {
    const char* name;
    std::function<void(KivoArtifactProvenance&)> edit;
    std::optional<testing::ContractError> expected;
  };
  // The limits are tried from both sides: 128 sources pass and 129 fail, 256 characters pass and
  // 257 fail. The list with one empty entry expects the singular field name, which tells it apart
  // from a list that is too long.
  const Case cases[] = {
      {"valid", [](auto&) {}, std::nullopt},
      {"128 sources", [](auto& p) { p.sourceIDs.assign(128, "s"); }, std::nullopt},
      {"129 sources", [](auto& p) { p.sourceIDs.assign(129, "s"); }, field("provenance.sourceIDs")},
      {"empty source",
       [](auto& p) {
         p.sourceIDs = {"s", ""};
       },
       field("provenance.sourceID")},
      {"renderer 256", [](auto& p) { p.rendererID = std::string(256, 'r'); }, std::nullopt},
      {"renderer 257", [](auto& p) { p.rendererID = std::string(257, 'r'); }, field("provenance.rendererID")},
      {"empty version", [](auto& p) { p.rendererVersion = ""; }, field("provenance.rendererVersion")},
      {"empty workspace", [](auto& p) { p.workspaceID = ""; }, field("provenance.workspaceID")},
      {"bad generatedAt", [](auto& p) { p.generatedAt = "today"; }, field("provenance.generatedAt")},
      {"empty host", [](auto& p) { p.host = ""; }, field("provenance.host")},
  };
  for (const Case& c : cases) {
    // A fresh value for each case keeps one edit from leaking into the next. Only the two required
    // texts need filling in, as the other fields may stay absent or empty.
    KivoArtifactProvenance provenance;
    provenance.rendererID = "renderer";
    provenance.generatedAt = testing::kTimestamp;
    c.edit(provenance);
    EXPECT_EQ(contractErrorOf([&] { provenance.validate(); }), c.expected) << c.name;
  }
}

TEST(ArtifactProvenance, ReadingAndWriting) {
  const auto read = support::json::decode<KivoArtifactProvenance>(
      R"({"rendererID":"r","generatedAt":"2024-05-01T12:00:00Z","extra":1})");
  // A missing sourceIDs reads as an empty list and is written back as [], while absent optional
  // fields stay out. The unknown key "extra" is dropped, so a text is not always written back as
  // it was read.
  EXPECT_TRUE(read.sourceIDs.empty());
  EXPECT_EQ(support::json::encode(read), R"({"rendererID":"r","sourceIDs":[],"generatedAt":"2024-05-01T12:00:00Z"})");
  testing::expectCorrupted<KivoArtifactProvenance>(
      R"({"rendererID":"r","generatedAt":"2024-05-01T12:00:00Z","host":null})", "host", kArtifactExplicitNullMessage);
}

TEST(ArtifactStagingMetadata, ValidationAndReading) {
  KivoArtifactStagingMetadata staging{"root", "out/file.md", testing::kTimestamp};
  EXPECT_FALSE(contractErrorOf([&] { staging.validate(); }));
  staging.stagedAt = "later";
  EXPECT_EQ(contractErrorOf([&] { staging.validate(); }), field("staging.stagedAt"));
  // The timestamp is still bad from the step above, so this also shows that the root is checked
  // before it.
  staging.rootReference = std::string(4097, 'r');
  EXPECT_EQ(contractErrorOf([&] { staging.validate(); }), field("staging.rootReference"));

  const auto missing = testing::decodingErrorOf<KivoArtifactStagingMetadata>(
      R"({"rootReference":"r","stagedAt":"2024-05-01T12:00:00Z"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), support::json::DecodingErrorKind::keyNotFound);
  // A missing key stops the reader itself, but an empty text gets as far as validate() and comes
  // back as a contract error with an empty path.
  testing::expectCorrupted<KivoArtifactStagingMetadata>(
      R"({"rootReference":"r","relativePath":"","stagedAt":"2024-05-01T12:00:00Z"})", "",
      testing::fieldErrorText("staging", field("staging.relativePath")));
}

}  // namespace
}  // namespace kivo
