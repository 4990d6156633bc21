/*
 * Tests the report's rules by starting from a valid passed report, spoiling one aspect in each
 * case and comparing the error raised, or its absence, with the expected one. The first test
 * covers validate() alone, the second covers validateBinding() against a sample contract, and the
 * third covers JSON in both directions. Several cases break more than one rule or sit next to
 * another rule on purpose, so they also fix the order in which the rules are tested.
 */
#include "KivoProtocol/artifacts/artifact_validation_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"

namespace kivo {
namespace {

using testing::combination;
using testing::contractErrorOf;
using testing::field;
using testing::passedResult;
using Status = KivoArtifactValidationStatus;

// These texts repeat the thrown messages exactly, so rewording one in the implementation means
// changing it here as well.
const auto kBothPassed = combination("passed requires both component statuses passed");
const auto kAllChecks = combination("passed requires all validation checks passed");
const auto kProofIDs = combination("passed requires structural and semantic proof IDs bound to checks");
const auto kBindingFields =
    combination("passed requires artifactID, specID, validatedHash, verifierID, and validatedAt");
const auto kUnbound = combination("validation proof is not bound to the declared spec and evidence hash");

// An expected value of nullopt means that validate() must not throw.
TEST(ArtifactValidationResult, ValidationRules) {
  struct Case {
    const char* name;
    std::function<void(KivoArtifactValidationResult&)> edit;
    std::optional<testing::ContractError> expected;
  };
  const Case cases[] = {
      {"passed", [](auto&) {}, std::nullopt},
      {"failed, bare",
       [](auto& r) {
         // A report built from defaults needs only a status and a summary. Component statuses stay
         // notRun and the lists stay empty.
         r = KivoArtifactValidationResult{};
         r.status = Status::failed;
         r.summary = "Broke";
       },
       std::nullopt},
      {"failed with passed components, duplicates",
       [](auto& r) {
         // Duplicate IDs and a missing validatedAt would each refuse a passed report, but neither
         // matters once the status is failed.
         r.status = Status::failed;
         r.structuralCheckIDs = {"c1", "c1"};
         r.validatedAt.reset();
       },
       std::nullopt},
      {"semantic partial",
       [](auto& r) {
         // Two rules are broken here: a component isn't passed and neither is a check. The
         // component rule is tested first, so its message is the one expected.
         r.semanticStatus = Status::partial;
         r.checks[0].status = Status::failed;
       },
       kBothPassed},
      {"no checks", [](auto& r) { r.checks.clear(); }, kAllChecks},
      {"a check not run", [](auto& r) { r.checks[1].status = Status::notRun; }, kAllChecks},
      {"c2 twice",
       [](auto& r) {
         // s1 stands in both lists, so the joined proof IDs are c1, s1, s1. As a set they would
         // still equal the checks, and only the duplicate test refuses them.
         r.structuralCheckIDs = {"c1", "s1"};
         r.semanticRequirementIDs = {"s1"};
       },
       kProofIDs},
      {"only c1", [](auto& r) { r.semanticRequirementIDs.clear(); }, kProofIDs},
      {"duplicate check results", [](auto& r) { r.checks[1].checkID = "c1"; }, kProofIDs},
      {"no verifierVersion", [](auto& r) { r.verifierVersion.reset(); }, std::nullopt},
      {"no validatedAt", [](auto& r) { r.validatedAt.reset(); }, kBindingFields},
      {"129 structural ids, failed",
       [](auto& r) {
         // The failed status shows that list limits hold for each status. In the 129 checks case
         // below, the added entries have empty IDs, yet the list's size is reported because it is
         // tested first.
         r.status = Status::failed;
         r.structuralCheckIDs.assign(129, "c");
       },
       field("validation.structuralCheckIDs")},
      {"empty structural id", [](auto& r) { r.structuralCheckIDs = {""}; }, field("validation.structuralCheckID")},
      {"129 checks", [](auto& r) { r.checks.resize(129); }, field("validation.checks")},
      {"empty summary", [](auto& r) { r.summary = ""; }, field("validation.summary")},
      {"empty check summary", [](auto& r) { r.checks[0].summary = ""; }, field("checkResult.summary")},
      {"upper-case hash", [](auto& r) { r.validatedHash = std::string(64, 'A'); }, std::nullopt},
      {"bad hash", [](auto& r) { r.validatedHash = "abc"; }, field("validation.validatedHash")},
      {"bad validatedAt", [](auto& r) { r.validatedAt = "2024"; }, field("validation.validatedAt")},
      {"empty verifierVersion", [](auto& r) { r.verifierVersion = ""; }, field("validation.verifierVersion")},
  };
  for (const Case& c : cases) {
    // Each case edits its own fresh report, so no edit leaks into the next one.
    KivoArtifactValidationResult result = passedResult();
    c.edit(result);
    EXPECT_EQ(contractErrorOf([&] { result.validate(); }), c.expected) << c.name;
  }
}

TEST(ArtifactValidationResult, BindingMatchesContractArtifactSpecAndHash) {
  // The contract's IDs are c1 and s1, and the unedited report must cover exactly those.
  const KivoArtifactValidationContract contract = testing::sampleContract();  // check c1, requirement s1
  struct Case {
    const char* name;
    std::function<void(KivoArtifactValidationResult&, KivoArtifactValidationContract&)> edit;
    std::optional<testing::ContractError> expected;
  };
  const Case cases[] = {
      {"bound", [](auto&, auto&) {}, std::nullopt},
      {"swapped lists",
       [](auto& r, auto&) {
         // The proof lists are joined before the comparison, so an ID may stand in the other list.
         r.structuralCheckIDs = {"s1"};
         r.semanticRequirementIDs = {"c1"};
       },
       std::nullopt},
      {"extra non-required check c2",
       [](auto&, auto& c) {
         // The last member is false, marking the check as not required. The contract still yields
         // c1, c2 and s1 while the report has c1 and s1, so the binding fails.
         c.structuralChecks.push_back({"c2", KivoArtifactValidationCheckKind::custom, "d", false});
       },
       kUnbound},
      {"requirements without ids",
       [](auto& r, auto& c) {
         // With the IDs cleared and the report cut down to match, c1 is all that remains on each
         // side and the sets agree. Only the comparison of two requirements with zero IDs refuses
         // this.
         c.semanticRequirements = {"a", "b"};
         c.semanticRequirementIDs.clear();
         r.checks.pop_back();
         r.semanticRequirementIDs.clear();
       },
       kUnbound},
      {"other artifact", [](auto& r, auto&) { r.artifactID = "art-2"; }, kUnbound},
      {"other spec", [](auto& r, auto&) { r.specID = "spec-2"; }, kUnbound},
      {"hash in other case", [](auto& r, auto&) { r.validatedHash = std::string(64, 'A'); }, kUnbound},
      {"canonically equal ids",
       [](auto& r, auto& c) {
         // The contract spells the last letter as one code point, U+00E9, and the report as e plus
         // the combining accent U+0301. The bytes differ, but the texts are canonically equal, so
         // they bind.
         c.structuralChecks[0].id = "caf\xC3\xA9";
         r.checks[0].checkID = "cafe\xCC\x81";
         r.structuralCheckIDs = {"cafe\xCC\x81"};
       },
       std::nullopt},
      {"ids differing in case",
       [](auto& r, auto&) {
         // The report agrees with itself, so validate() accepts it. Only the comparison with the
         // contract's c1 fails, as IDs are case-sensitive.
         r.checks[0].checkID = "C1";
         r.structuralCheckIDs = {"C1"};
       },
       kUnbound},
      {"invalid result first", [](auto& r, auto&) { r.summary = ""; }, field("validation.summary")},
      {"failed result, invalid contract",
       [](auto& r, auto& c) {
         // The contract is validated before the status is looked at, so a failed report doesn't
         // hide a contract error.
         r.status = Status::failed;
         c.requiredMimeType = "";
       },
       field("validation.requiredMimeType")},
      {"failed result, any arguments",
       [](auto& r, auto&) {
         // A report that isn't passed proves nothing, so its artifactID is not compared with the
         // caller's.
         r.status = Status::failed;
         r.artifactID = "someone-else";
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    KivoArtifactValidationResult result = passedResult();
    // Cases may edit the contract too, so each one works on a copy.
    KivoArtifactValidationContract bound = contract;
    c.edit(result, bound);
    EXPECT_EQ(contractErrorOf([&] { result.validateBinding(bound, "art-1", "spec-1", testing::kHash); }), c.expected)
        << c.name;
  }
}

TEST(ArtifactValidationResult, ReadingAndWriting) {
  // The error comes from the nested check, so it is worded with that type's contract name and an
  // empty path.
  testing::expectCorrupted<KivoArtifactValidationResult>(
      R"({"status":"failed","structuralStatus":"failed","semanticStatus":"failed","summary":"s",
          "checks":[{"checkID":"c1","status":"failed","summary":""}]})",
      "", testing::fieldErrorText("validation.checkResult", field("checkResult.summary")));
  // An optional field may be left out but not written as null.
  testing::expectCorrupted<KivoArtifactValidationResult>(
      R"({"status":"failed","structuralStatus":"failed","semanticStatus":"failed","summary":"s","verifierVersion":null})",
      "verifierVersion", kArtifactExplicitNullMessage);
  // The omitted lists are read as empty, so the first passed rule to fail is the one about checks.
  testing::expectCorrupted<KivoArtifactValidationResult>(
      R"({"status":"passed","structuralStatus":"passed","semanticStatus":"passed","summary":"s"})", "",
      testing::fieldErrorText("validation.result", kAllChecks));
  const auto bare = support::json::decode<KivoArtifactValidationResult>(
      R"({"status":"not_run","structuralStatus":"blocked","semanticStatus":"partial","summary":"s"})");
  // Absent optionals are left out on writing, while the three lists are written even when empty.
  EXPECT_EQ(support::json::encode(bare),
            R"({"status":"not_run","structuralStatus":"blocked","semanticStatus":"partial","summary":"s",)"
            R"("checks":[],"structuralCheckIDs":[],"semanticRequirementIDs":[]})");
  const KivoArtifactValidationResult passed = passedResult();
  EXPECT_EQ(support::json::decode<KivoArtifactValidationResult>(support::json::encode(passed)), passed);
}

}  // namespace
}  // namespace kivo
