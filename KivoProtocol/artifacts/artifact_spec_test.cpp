/*
 * Pins how an artifact specification and its nested records are validated, read and written. The
 * table tests start from a valid record, apply one edit and compare the first error of validate()
 * with the expected one, where no value means valid. Most limits are tested on both sides, so an
 * off-by-one shows. The reading tests check the key path and the record name of a fault as well,
 * since nested records are validated before the record that holds them.
 */
#include "KivoProtocol/artifacts/artifact_spec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"

namespace kivo {
namespace {

using testing::combination;
using testing::contractErrorOf;
using testing::field;
using testing::sampleSpec;

// Holds just the keys without a default. The tests below rely on its starting with the opening
// brace.
constexpr std::string_view kMinimalSpec =
    R"({"specID":"spec-1","kind":"plan","title":"Plan","requestedFormat":"markdown",
        "destination":{"kind":"staging","target":"workspace"}})";

// Reading fills in the defaults and writing spells them out, so the output is longer than the
// input and no longer depends on what the defaults are.
TEST(ArtifactSpec, MinimalJSONReadsWithDefaultsAndWritesThemBack) {
  const auto spec = support::json::decode<KivoArtifactSpec>(kMinimalSpec);
  EXPECT_EQ(spec.schemaVersion, 1);
  EXPECT_TRUE(spec.requirements.empty() && spec.sources.empty() && spec.constraints.empty());
  // An absent validation object has to equal the default-constructed contract.
  EXPECT_EQ(spec.validation, KivoArtifactValidationContract{});
  EXPECT_EQ(spec.promotion.mode, KivoArtifactPromotionMode::none);
  EXPECT_TRUE(spec.promotion.requiresApproval);
  EXPECT_FALSE(spec.promotion.target.has_value());
  EXPECT_TRUE(spec.promotion.revalidateBeforePromotion);
  EXPECT_EQ(spec.id(), "spec-1");
  // Compares the whole text, which also fixes the key order. The absent optionals artifactID,
  // createdAt, requiredMimeType and the promotion target do not appear at all.
  EXPECT_EQ(support::json::encode(spec),
            R"({"schemaVersion":1,"specID":"spec-1","kind":"plan","title":"Plan","requestedFormat":"markdown",)"
            R"("destination":{"kind":"staging","target":"workspace"},"requirements":[],"sources":[],"constraints":[],)"
            R"("validation":{"structuralChecks":[],"semanticRequirements":[],"semanticRequirementIDs":[],)"
            R"("preserveUnrelatedContent":false},"promotion":{"mode":"none","requiresApproval":true,)"
            R"("revalidateBeforePromotion":true}})");
}

TEST(ArtifactSpec, FullSpecificationRoundTrips) {
  KivoArtifactSpec spec = sampleSpec();
  spec.requirements = {"Lists every change"};
  spec.constraints = {"No marketing tone"};
  // Each member of the source is filled, with role and freshness away from their defaults, so a
  // member dropped on the way would show up as a difference.
  spec.sources = {{"src-1", "snap-1", testing::kHash, "https://example.invalid/x", "/tmp/x",
                   KivoArtifactSourceRole::template_, KivoArtifactSourceFreshness::current, testing::kTimestamp}};
  // Both flags are false while their default is true, so a flag that was not written would come
  // back changed.
  spec.promotion = {KivoArtifactPromotionMode::export_, false, "exports/notes.md", false};
  // Fractional seconds are part of the accepted form.
  spec.createdAt = "2024-05-01T12:00:00.123Z";
  // Stops the test if the sample itself is invalid, so that a failure below points to the codec.
  ASSERT_FALSE(contractErrorOf([&] { spec.validate(); }));
  const std::string json = support::json::encode(spec);
  EXPECT_EQ(support::json::decode<KivoArtifactSpec>(json), spec);
  // The enumerators template_ and export_ carry an underscore because the bare words are C++
  // keywords; the JSON text must not show it.
  EXPECT_NE(json.find(R"("role":"template")"), std::string::npos);
  EXPECT_NE(json.find(R"("mode":"export")"), std::string::npos);
}

TEST(ArtifactSpec, SchemaVersionIsJudgedBeforeAnythingElse) {
  // The mandatory keys are missing as well, yet the version is what gets reported.
  testing::expectCorrupted<KivoArtifactSpec>(R"({"schemaVersion":2})", "schemaVersion",
                                             "Unsupported KivoArtifactSpec schema version");
  // The empty specID would fail in validate(), but reading never gets that far.
  testing::expectCorrupted<KivoArtifactSpec>(R"({"schemaVersion":0,"specID":""})", "schemaVersion",
                                             "Unsupported KivoArtifactSpec schema version");
  // A null is not taken for a wrong version: it gets the general message for explicit nulls,
  // though under the same path.
  testing::expectCorrupted<KivoArtifactSpec>(R"({"schemaVersion":null})", "schemaVersion",
                                             kArtifactExplicitNullMessage);
  std::string withVersion(kMinimalSpec);
  // Position 1 is just behind the opening brace, so the key becomes the first member.
  withVersion.insert(1, R"("schemaVersion":1,)");
  EXPECT_EQ(support::json::decode<KivoArtifactSpec>(withVersion).schemaVersion, 1);
  // A number in quotes is not converted; it is a type mismatch and not an unsupported version.
  const auto wrongType = testing::decodingErrorOf<KivoArtifactSpec>(R"({"schemaVersion":"1"})");
  ASSERT_TRUE(wrongType);
  EXPECT_EQ(wrongType->kind(), support::json::DecodingErrorKind::typeMismatch);
  EXPECT_EQ(wrongType->codingPath(), "schemaVersion");

  // The in-memory check reports a plain field error, without the message used in reading.
  KivoArtifactSpec spec = sampleSpec();
  spec.schemaVersion = 2;
  EXPECT_EQ(contractErrorOf([&] { spec.validate(); }), field("schemaVersion"));
}

TEST(ArtifactSpec, ValidationReportsTheFirstBrokenRule) {
  struct Case {
    const char* name;
    std::function<void(KivoArtifactSpec&)> edit;
    std::optional<testing::ContractError> expected;
  };
  // Limits come in pairs, such as 512 and 513 characters for a title or 128 and 129 entries for a
  // list. The case of 129 requirements uses empty texts, so it also proves that the count is
  // judged before the entries.
  const Case cases[] = {
      {"title 512", [](auto& s) { s.title = std::string(512, 't'); }, std::nullopt},
      {"title 513", [](auto& s) { s.title = std::string(513, 't'); }, field("title")},
      {"specID 256", [](auto& s) { s.specID = std::string(256, 's'); }, std::nullopt},
      {"specID 257", [](auto& s) { s.specID = std::string(257, 's'); }, field("specID")},
      {"empty artifactID", [](auto& s) { s.artifactID = ""; }, field("artifactID")},
      {"empty target", [](auto& s) { s.destination.target = ""; }, field("destination.target")},
      {"128 requirements", [](auto& s) { s.requirements.assign(128, "r"); }, std::nullopt},
      {"129 requirements", [](auto& s) { s.requirements.assign(129, ""); }, field("requirements")},
      {"129 sources", [](auto& s) { s.sources.resize(129); }, field("sources")},
      {"129 constraints", [](auto& s) { s.constraints.assign(129, "c"); }, field("constraints")},
      {"empty requirement",
       [](auto& s) {
         // The bad entry sits in the middle, so checking just the first or the last one would not
         // pass.
         s.requirements = {"a", "", "c"};
       },
       field("requirement")},
      {"empty constraint",
       [](auto& s) {
         s.constraints = {"a", ""};
       },
       field("constraint")},
      {"requirement 4096", [](auto& s) { s.requirements = {std::string(4096, 'r')}; }, std::nullopt},
      {"requirement 4097", [](auto& s) { s.requirements = {std::string(4097, 'r')}; }, field("requirement")},
      {"empty source id", [](auto& s) { s.sources = {{}}; }, field("sourceID")},
      {"bad createdAt", [](auto& s) { s.createdAt = "2024-05-01"; }, field("createdAt")},
      {"title before destination",
       [](auto& s) {
         // Both fields break a rule; the title is checked first and hides the destination.
         s.title = "";
         s.destination.target = "";
       },
       field("title")},
  };
  for (const Case& c : cases) {
    KivoArtifactSpec spec = sampleSpec();
    c.edit(spec);
    // The case name is printed on failure, as the line number is the same for all cases.
    EXPECT_EQ(contractErrorOf([&] { spec.validate(); }), c.expected) << c.name;
  }
}

// The field names carry no prefix here, unlike those of the other nested records. A hash in upper
// case passes, since a single hash is checked for form and not compared.
TEST(ArtifactSourceReference, ValidationRules) {
  struct Case {
    const char* name;
    std::function<void(KivoArtifactSourceReference&)> edit;
    std::optional<testing::ContractError> expected;
  };
  const Case cases[] = {
      {"minimal", [](auto&) {}, std::nullopt},
      {"upper-case hash", [](auto& s) { s.contentHash = std::string(64, 'F'); }, std::nullopt},
      {"63-digit hash", [](auto& s) { s.contentHash = std::string(63, 'f'); }, field("contentHash")},
      {"empty snapshot", [](auto& s) { s.snapshotID = ""; }, field("snapshotID")},
      {"empty uri", [](auto& s) { s.uri = ""; }, field("uri")},
      {"long path", [](auto& s) { s.path = std::string(4097, 'p'); }, field("path")},
      {"bad capturedAt", [](auto& s) { s.capturedAt = "now"; }, field("capturedAt")},
  };
  for (const Case& c : cases) {
    KivoArtifactSourceReference source;
    // The one mandatory text; without it each case would stop at sourceID.
    source.sourceID = "src-1";
    c.edit(source);
    EXPECT_EQ(contractErrorOf([&] { source.validate(); }), c.expected) << c.name;
  }
}

// The source is validated while the list is being read, before the specification around it. The
// message therefore names the record source, and the path is empty instead of pointing into the
// list.
TEST(ArtifactSpec, ReadingANestedSourceReportsTheSourceFirst) {
  const std::string json =
      R"({"specID":"s","kind":"plan","title":"T","requestedFormat":"text","destination":{"kind":"staging","target":"t"},)"
      R"("sources":[{"sourceID":"","role":"input","freshness":"stale"}]})";
  testing::expectCorrupted<KivoArtifactSpec>(json, "", testing::fieldErrorText("source", field("sourceID")));
}

TEST(ArtifactValidationContract, ValidationRules) {
  using Check = KivoArtifactValidationCheck;
  // Builds a check that is valid for any non-empty ID, so the ID alone decides the outcome.
  const auto check = [](std::string id) {
    return Check{std::move(id), KivoArtifactValidationCheckKind::schema, "d", true};
  };
  const auto oneToOne = combination("semantic requirement IDs must correspond one-to-one with semantic requirements");
  struct Case {
    const char* name;
    std::function<void(KivoArtifactValidationContract&)> edit;
    std::optional<testing::ContractError> expected;
  };
  // The case of 129 checks uses default ones with empty IDs: judged one by one they would fail as
  // check.id, but the count comes first.
  const Case cases[] = {
      {"empty contract", [](auto&) {}, std::nullopt},
      {"duplicate check ids",
       [&](auto& c) {
         c.structuralChecks = {check("a"), check("a")};
       },
       field("validation.structuralChecks")},
      {"canonically equal check ids",
       [&](auto& c) {
         // Both texts read as café. The first has the accented letter as one code point, the
         // second has e followed by a combining acute accent, and the two count as one ID.
         c.structuralChecks = {check("caf\xC3\xA9"), check("cafe\xCC\x81")};
       },
       field("validation.structuralChecks")},
      {"check ids differing in case",
       [&](auto& c) {
         c.structuralChecks = {check("a"), check("A")};
       },
       std::nullopt},
      {"requirement id equal to a check id",
       [&](auto& c) {
         // One requirement with one ID keeps the pairing intact, so just the clash between the two
         // lists is left. It is reported for the requirement IDs, not for the checks.
         c.structuralChecks = {check("a")};
         c.semanticRequirements = {"r"};
         c.semanticRequirementIDs = {"a"};
       },
       field("validation.semanticRequirementIDs")},
      {"duplicate requirement ids",
       [](auto& c) {
         // Two requirements and two IDs satisfy the pairing; the repetition is the sole fault.
         c.semanticRequirements = {"r1", "r2"};
         c.semanticRequirementIDs = {"s", "s"};
       },
       field("validation.semanticRequirementIDs")},
      {"two requirements, no ids",
       [](auto& c) {
         // Leaving out the IDs altogether is allowed, however many requirements there are.
         c.semanticRequirements = {"r1", "r2"};
       },
       std::nullopt},
      {"two requirements, one id",
       [](auto& c) {
         // The single ID is valid and unique, so validation gets as far as comparing 1 with 2.
         c.semanticRequirements = {"r1", "r2"};
         c.semanticRequirementIDs = {"s1"};
       },
       oneToOne},
      {"two requirements, two ids",
       [](auto& c) {
         c.semanticRequirements = {"r1", "r2"};
         c.semanticRequirementIDs = {"s1", "s2"};
       },
       std::nullopt},
      {"129 checks judged by count first", [](auto& c) { c.structuralChecks.assign(129, Check{}); },
       field("validation.structuralChecks")},
      {"129 requirements", [](auto& c) { c.semanticRequirements.assign(129, "r"); },
       field("validation.semanticRequirements")},
      {"129 requirement ids", [](auto& c) { c.semanticRequirementIDs.assign(129, "s"); },
       field("validation.semanticRequirementIDs")},
      {"empty check id", [&](auto& c) { c.structuralChecks = {check("")}; }, field("check.id")},
      {"empty check description",
       [&](auto& c) {
         // The ID is filled in because it is checked before the description.
         c.structuralChecks = {{"a", {}, "", true}};
       },
       field("check.description")},
      {"empty requirement", [](auto& c) { c.semanticRequirements = {""}; }, field("validation.semanticRequirement")},
      {"long requirement id",
       [](auto& c) {
         // One ID for one requirement leaves its length, one over 256, as the only fault.
         c.semanticRequirements = {"r"};
         c.semanticRequirementIDs = {std::string(257, 's')};
       },
       field("validation.semanticRequirementID")},
      {"empty MIME type", [](auto& c) { c.requiredMimeType = ""; }, field("validation.requiredMimeType")},
  };
  for (const Case& c : cases) {
    // The empty contract is valid, so each case holds just what its edit puts there.
    KivoArtifactValidationContract contract;
    c.edit(contract);
    EXPECT_EQ(contractErrorOf([&] { contract.validate(); }), c.expected) << c.name;
  }
}

// Reading reverses the order seen in validate(): each check is validated as it is read, and the
// count is judged when the whole contract is there.
TEST(ArtifactValidationContract, ReadingValidatesEachCheckFirst) {
  std::string checks;
  // The IDs run from c0 to c128, so they are distinct and the count is the one broken rule.
  for (int i = 0; i < 129; ++i)
    checks += std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) + R"(","kind":"parse","description":"d"})";
  checks.back() = '}';
  testing::expectCorrupted<KivoArtifactValidationContract>(
      R"({"structuralChecks":[)" + checks + "]}", "",
      testing::fieldErrorText("validation", field("validation.structuralChecks")));
  // The same 129 checks with one invalid among them fail on that check, not on the count.
  const std::string oneEmpty = R"({"id":"","kind":"parse","description":"d"},)" + checks;
  // The message names validation.check instead of validation, which proves that the entry failed
  // before the contract was looked at.
  testing::expectCorrupted<KivoArtifactValidationContract>(
      R"({"structuralChecks":[)" + oneEmpty + "]}", "", testing::fieldErrorText("validation.check", field("check.id")));
}

// The default is written out, so what is read without the key comes back with it.
TEST(ArtifactValidationCheck, MissingRequiredReadsTrueAndIsWritten) {
  const auto check =
      support::json::decode<KivoArtifactValidationCheck>(R"({"id":"a","kind":"mime","description":"d"})");
  EXPECT_TRUE(check.required);
  EXPECT_EQ(support::json::encode(check), R"({"id":"a","kind":"mime","description":"d","required":true})");
}

TEST(ArtifactPromotionBehavior, ValidationRules) {
  using Mode = KivoArtifactPromotionMode;
  // The three calls cover the rule from both sides: a mode without a target fails, an empty target
  // fails even with mode none, and a target that mode none does not need passes.
  EXPECT_EQ(contractErrorOf([] {
              KivoArtifactPromotionBehavior{Mode::export_, true, std::nullopt, true}.validate();
            }),
            combination("promotion target required"));
  EXPECT_EQ(contractErrorOf([] {
              KivoArtifactPromotionBehavior{Mode::none, true, "", true}.validate();
            }),
            field("promotion.target"));
  EXPECT_FALSE(contractErrorOf([] { KivoArtifactPromotionBehavior{Mode::none, true, "t", true}.validate(); }));
  // Reading applies the same rule, with requiresApproval and revalidateBeforePromotion taken from
  // their defaults.
  testing::expectCorrupted<KivoArtifactPromotionBehavior>(
      R"({"mode":"app_native"})", "", testing::fieldErrorText("promotion", combination("promotion target required")));
}

TEST(ArtifactSpecEnumerations, RawTextsAreExact) {
  EXPECT_EQ(support::json::encode(KivoArtifactDestinationKind::confinedFile), R"("confined_file")");
  EXPECT_EQ(support::json::encode(KivoArtifactPromotionMode::appNative), R"("app_native")");
  // An unknown text is corrupt data and not a type mismatch, since the value is a string as
  // expected. The path names the key at which reading stopped.
  const auto camel = testing::decodingErrorOf<KivoArtifactDestination>(R"({"kind":"confinedFile","target":"t"})");
  ASSERT_TRUE(camel);
  EXPECT_EQ(camel->kind(), support::json::DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(camel->codingPath(), "kind");
  EXPECT_EQ(support::json::allCases<KivoArtifactFormat>().size(), 10u);
  // Besides the presence of custom, this fixes the order of the list as the order of declaration.
  EXPECT_EQ(support::json::allCases<KivoArtifactValidationCheckKind>().back(), KivoArtifactValidationCheckKind::custom);
}

TEST(ArtifactDestination, RelativePathIsBoundedInLengthOnly) {
  // Parent steps in the path are read and kept as they stand. Code that uses the path cannot take
  // from a passed validate() that it stays below the target.
  const auto read = support::json::decode<KivoArtifactDestination>(
      R"({"kind":"confined_file","target":"workspace","relativePath":"../../etc/passwd"})");
  EXPECT_FALSE(contractErrorOf([&] { read.validate(); }));
  // The target is valid, so the path with one character over 4096 is what fails.
  EXPECT_EQ(contractErrorOf([] {
              KivoArtifactDestination{{}, "t", std::string(4097, 'p')}.validate();
            }),
            field("destination.relativePath"));
}

}  // namespace
}  // namespace kivo
