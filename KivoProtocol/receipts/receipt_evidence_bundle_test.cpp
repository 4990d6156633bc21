/*
 * Checks the evidence bundle in three ways: its JSON form, its equality and the short reference
 * derived from it. A single sample bundle is the base for most cases; they change a copy or its
 * JSON and look at the value, or at the error's kind and path. The sample's list sizes, dates and
 * file names are chosen so that a mix-up in the reference changes a checked value. Smaller records
 * are also decoded alone to test their required keys and number limits.
 */
#include "KivoProtocol/receipts/receipt_evidence_bundle.h"

#include <gtest/gtest.h>

#include <limits>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// The two dates lie 120 seconds apart, so swapping createdAt and updatedAt in the reference would
// be noticed.
const Date kStart = Date::fromTimeIntervalSince1970(1'700'000'000);
const Date kEnd = Date::fromTimeIntervalSince1970(1'700'000'120);

// Builds an available snapshot with one changed file. It leaves dirty unset, which the absence
// tests rely on.
KivoReceiptGitEvidenceSnapshot snapshot(std::string file) {
  return {.availability = KivoReceiptEvidenceAvailability::available,
          .repoRoot = "/repo",
          .branch = "main",
          .commit = "abc123",
          .changedFiles = {{.path = std::move(file), .operation = "modified"}},
          .capturedAt = kStart};
}

// Fills the required parts but leaves approvalIDs, ci and ciUnavailableReason unset or empty, so
// each test can add just what it needs.
KivoReceiptEvidenceBundle sampleBundle() {
  KivoReceiptEvidenceBundle bundle;
  bundle.schemaVersion = 1;
  bundle.receiptID = "receipt-1";
  bundle.runID = "run-1";
  bundle.createdAt = kStart;
  bundle.updatedAt = kEnd;
  bundle.task = {.title = "Fix the build", .prompt = "make it green"};
  bundle.riskLevel = KivoReceiptRiskLevel::low;
  bundle.approvalRequired = true;
  bundle.approvalState = KivoReceiptApprovalState::approved;
  bundle.workspace = {.repoRoot = "/repo"};
  // The snapshots list files that the bundle does not. If they were counted too, the reference
  // would report 5 changed files instead of 3.
  bundle.git = {.before = snapshot("other-a.c"), .after = snapshot("other-b.c"), .diffPatchPath = "/b/diff.patch"};
  // Three files against four commands, so swapped counts cannot pass.
  bundle.changedFiles = {{"a.c", "modified"}, {"b.c", "added"}, {"c.c", "removed"}};
  // The commands differ on purpose: two have an exit code and one is a verification command. A
  // count limited to either group would give 2 or 1, not the expected 4.
  bundle.commands = {{.id = "c1", .command = "make", .exitCode = 0, .isVerificationCommand = false},
                     {.id = "c2", .command = "make install", .isVerificationCommand = false},
                     {.id = "c3", .command = "ls", .cwd = "/repo", .startedAt = kStart, .finishedAt = kEnd},
                     {.id = "c4", .command = "make test", .exitCode = -1, .isVerificationCommand = true}};
  bundle.verification = {
      .status = KivoReceiptEvidenceVerificationStatus::verified,
      .summary = "tests pass",
      .buildStatus = KivoReceiptEvidenceVerificationStatus::verified,
      .checks = {{.id = "k1", .name = "unit", .status = KivoReceiptEvidenceVerificationStatus::verified}}};
  bundle.reproduceCommands = {"make test"};
  bundle.rollback = {.available = true, .method = "git revert"};
  bundle.privacy = {.redactionApplied = true, .posture = "local", .rawOutputExcludedFromUI = false};
  bundle.artifacts = {
      .bundlePath = "/b/bundle.json", .receiptJSONPath = "/b/receipt.json", .commandOutputPaths = {"/b/c1.txt"}};
  // Stays empty, yet its key must still appear in the JSON for the required-key test to remove.
  bundle.limitations = {};
  return bundle;
}

TEST(KivoReceiptEvidenceBundleCoding, RoundTripsUnderBothCoders) {
  KivoReceiptEvidenceBundle bundle = sampleBundle();
  expectRoundTrips(bundle);
  // An empty list that is present has to come back as present, not as absent.
  bundle.approvalIDs = std::vector<std::string>{};
  // This entry has no conclusion, so absent members inside a list element go through the trip as
  // well.
  bundle.ci = {{.id = "ci", .provider = "gh", .status = "done", .createdAt = kStart}};
  bundle.nextSafeAction = "merge";
  expectRoundTrips(bundle);
}

TEST(KivoReceiptEvidenceBundleCoding, RequiredKeysAndListsHaveNoDefaults) {
  const Value json = toValue(sampleBundle());
  // The twenty members that are not optional. Among them ci and limitations are empty in the
  // sample, which shows that an empty list is written and that its absence is not read as empty.
  for (const char* key : {"schemaVersion", "receiptID",    "runID",     "createdAt",
                          "updatedAt",     "task",         "riskLevel", "approvalRequired",
                          "approvalState", "workspace",    "git",       "changedFiles",
                          "commands",      "verification", "ci",        "reproduceCommands",
                          "rollback",      "privacy",      "artifacts", "limitations"}) {
    // Removing the key and setting it to null are separate errors: keyNotFound here, valueNotFound
    // below.
    EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceBundle>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceBundle>(replacing(json, {key}, Value()),
                                                         DecodingErrorKind::valueNotFound, key))
        << key;
  }
  // Numbers are not read from strings, so "1" is refused.
  EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceBundle>(replacing(json, {"schemaVersion"}, Value("1")),
                                                       DecodingErrorKind::typeMismatch, "schemaVersion"));
  // A version other than the sample's decodes and reaches the reference unchanged.
  EXPECT_EQ(
      fromValue<KivoReceiptEvidenceBundle>(replacing(json, {"schemaVersion"}, Value(99))).reference().schemaVersion,
      99);
  // Case counts: "Low" is not "low", and it is not turned into unknown either.
  EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceBundle>(replacing(json, {"riskLevel"}, Value("Low")),
                                                       DecodingErrorKind::dataCorrupted, "riskLevel"));
  // The word itself is valid input, unlike an unrecognized one.
  EXPECT_EQ(fromValue<KivoReceiptEvidenceBundle>(replacing(json, {"riskLevel"}, Value("unknown"))).riskLevel,
            KivoReceiptRiskLevel::unknown);
  // Nested failures fail the bundle with their path.
  EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceBundle>(without(json, {"privacy", "posture"}),
                                                       DecodingErrorKind::keyNotFound, "privacy.posture"));
  // "passed" is a word of the timeline's status, not of this enumeration. The expected path
  // includes the list index, so a reader can find the bad entry.
  EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceBundle>(
      replacing(json, {"verification", "checks"}, support::json::parse(R"([{"id":"k","name":"n","status":"passed"}])")),
      DecodingErrorKind::dataCorrupted, "verification.checks[0].status"));
}

TEST(KivoReceiptEvidenceBundleCoding, AbsentDiffersFromEmpty) {
  const Value json = toValue(sampleBundle());
  // approvalIDs: absent and [] both decode, stay distinct and come back as they came.
  EXPECT_EQ(json.find("approvalIDs"), nullptr);
  // Adds an empty array where the sample has no key at all.
  const auto withEmpty = fromValue<KivoReceiptEvidenceBundle>(replacing(json, {"approvalIDs"}, Value(Value::Array{})));
  // Stops here on failure, before the later checks build on a list that is not there.
  ASSERT_TRUE(withEmpty.approvalIDs.has_value());
  EXPECT_NE(withEmpty, sampleBundle());
  // The key must be written back; dropping it would turn an empty list into an absent one on the
  // next read.
  EXPECT_NE(toValue(withEmpty).find("approvalIDs"), nullptr);
  // git: {} is evidence with nothing in it; a null before is absent.
  const auto emptyGit = fromValue<KivoReceiptEvidenceBundle>(replacing(json, {"git"}, support::json::parse("{}")));
  // Clearing every git field gives the default value, so an empty object is accepted for this
  // record.
  EXPECT_EQ(emptyGit.git, KivoReceiptGitEvidence{});
  // Null is fine for an optional member, whereas the bundle's required keys reject it.
  EXPECT_EQ(support::json::decode<KivoReceiptGitEvidence>(R"({"before":null})"), KivoReceiptGitEvidence{});
  // dirty: absent is not false.
  const auto git = fromValue<KivoReceiptEvidenceBundle>(json).git;
  // The sample never set dirty, and decoding must not invent a false.
  EXPECT_FALSE(git.before->dirty.has_value());
  EXPECT_EQ(toValue(*git.before).find("dirty"), nullptr);
  // A copy that differs in this one field, so the inequality below can come from nothing else.
  KivoReceiptGitEvidenceSnapshot clean = *git.before;
  clean.dirty = false;
  EXPECT_NE(clean, *git.before);
  // A stated false has to be written out, or it would come back as absent.
  expectRoundTrips(clean);
}

TEST(KivoReceiptEvidenceRecordsCoding, DecodingCases) {
  // The flag has a C++ initializer of false, but decoding does not use it.
  EXPECT_TRUE(failsToDecode<KivoReceiptCommandEvidence>(R"({"id":"c","command":"x"})", DecodingErrorKind::keyNotFound,
                                                        "isVerificationCommand"));
  // One above the largest 32-bit value, 2147483647, so it must fail and not wrap to a negative
  // code.
  EXPECT_TRUE(failsToDecode<KivoReceiptCommandEvidence>(
      R"({"id":"c","command":"x","isVerificationCommand":true,"exitCode":2147483648})",
      DecodingErrorKind::dataCorrupted, "exitCode"));
  // The lowest value is still in range, which fixes the other end of the limit.
  EXPECT_EQ(support::json::decode<KivoReceiptCommandEvidence>(
                R"({"id":"c","command":"x","isVerificationCommand":true,"exitCode":-2147483648})")
                .exitCode,
            std::numeric_limits<std::int32_t>::min());
  EXPECT_TRUE(failsToDecode<KivoReceiptVerificationEvidence>(R"({"status":"verified"})", DecodingErrorKind::keyNotFound,
                                                             "checks"));
  // An empty list of checks is enough, and a failed verdict needs no explanation to decode.
  EXPECT_EQ(support::json::decode<KivoReceiptVerificationEvidence>(R"({"status":"failed","checks":[]})").status,
            KivoReceiptEvidenceVerificationStatus::failed);
  // Each pass encodes a complete record and removes one key, so the missing key is the only
  // possible cause of the error.
  for (const char* key : {"redactionApplied", "posture", "rawOutputExcludedFromUI"}) {
    const Value privacy = toValue(KivoReceiptPrivacyEvidence{true, "p", true});
    EXPECT_TRUE(
        failsToDecode<KivoReceiptPrivacyEvidence>(without(privacy, {key}), DecodingErrorKind::keyNotFound, key));
  }
  // The unknown key "extra" does not stop decoding.
  const auto artifacts = support::json::decode<KivoReceiptEvidenceArtifacts>(
      R"({"bundlePath":"b","receiptJSONPath":"r","commandOutputPaths":[],"extra":1})");
  // Compares the exact text: keys come in the described order, absent optionals are left out, and
  // the unknown key is not kept.
  EXPECT_EQ(support::json::encode(artifacts), R"({"bundlePath":"b","receiptJSONPath":"r","commandOutputPaths":[]})");
}

TEST(KivoReceiptEvidenceRecordsEquality, FieldsAndCanonicalTexts) {
  // Same id, different command: identity alone does not make two records equal.
  const KivoReceiptCommandEvidence a{.id = "c", .command = "make"};
  const KivoReceiptCommandEvidence b{.id = "c", .command = "make test"};
  EXPECT_NE(a, b);
  KivoReceiptEvidenceBundle composed = sampleBundle();
  // The accented letter is one code point here and two below. The title sits in the nested task,
  // so canonical comparison must reach inside nested records.
  composed.task.title = "caf\u00E9";
  KivoReceiptEvidenceBundle decomposed = sampleBundle();
  decomposed.task.title = "cafe\u0301";
  EXPECT_EQ(composed, decomposed);
}

TEST(KivoReceiptEvidenceBundleReference, ProjectsCountsDatesAndNoUnreadableReason) {
  // Works on the unchanged sample, so each expected value can be read off sampleBundle().
  const KivoReceiptEvidenceReference reference = sampleBundle().reference();
  EXPECT_EQ(reference.schemaVersion, 1);
  EXPECT_EQ(reference.receiptID, "receipt-1");
  EXPECT_EQ(reference.runID, "run-1");
  EXPECT_EQ(reference.bundlePath, "/b/bundle.json");
  EXPECT_EQ(reference.receiptJSONPath, "/b/receipt.json");
  EXPECT_EQ(reference.verificationStatus, KivoReceiptEvidenceVerificationStatus::verified);
  EXPECT_EQ(reference.verificationSummary, "tests pass");
  // Three, from the bundle's own list.
  EXPECT_EQ(reference.changedFileCount, 3);
  EXPECT_EQ(reference.commandCount, 4);
  EXPECT_EQ(reference.createdAt, kStart);
  EXPECT_EQ(reference.updatedAt, kEnd);
  // The projection never sets this field, so a reference made from a bundle in hand has no reason.
  EXPECT_FALSE(reference.unreadableReason.has_value());
  // No CI entries and no stated reason leave nothing to report.
  EXPECT_FALSE(reference.ciStatus.has_value());
}

TEST(KivoReceiptEvidenceBundleReference, CIStatusTakesTheFirstEntryOnly) {
  // One input for the choice of CI status: the entries, the fallback reason and the expected
  // outcome.
  struct Case {
    const char* name;
    std::vector<KivoReceiptCIMetadata> ci;
    std::optional<std::string> unavailable;
    std::optional<std::string> expected;
  };
  // The cases go through the order of choice. With status "completed" and conclusion "success" the
  // result is "success", even though a reason is set. In the two-entry case the second conclusion,
  // "failure", is ignored and "queued" wins. An entry with neither word gives the reason, or
  // nothing when there is none.
  const std::vector<Case> cases = {
      {"empty, no reason", {}, std::nullopt, std::nullopt},
      {"empty, reason", {}, "offline", "offline"},
      {"conclusion before status",
       {{.id = "1", .provider = "p", .status = "completed", .conclusion = "success"}},
       "offline",
       "success"},
      {"later conclusion ignored",
       {{.id = "1", .provider = "p", .status = "queued"}, {.id = "2", .provider = "p", .conclusion = "failure"}},
       std::nullopt,
       "queued"},
      {"neither falls back to the reason", {{.id = "1", .provider = "p"}}, "offline", "offline"},
      {"neither, no reason", {{.id = "1", .provider = "p"}}, std::nullopt, std::nullopt},
      {"empty text counts as present", {{.id = "1", .provider = "p", .status = "", .conclusion = ""}}, "offline", ""},
  };
  for (const Case& c : cases) {
    // A fresh bundle for each case, so no CI data carries over from the one before.
    KivoReceiptEvidenceBundle bundle = sampleBundle();
    bundle.ci = c.ci;
    bundle.ciUnavailableReason = c.unavailable;
    // Prints the case name on failure, as the loop shares one assertion.
    EXPECT_EQ(bundle.reference().ciStatus, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kivo
