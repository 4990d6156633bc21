/*
 * Checks the vocabulary texts, then how outcomes are built, merged and read, then the summary's
 * validity rules and its two JSON paths. The summary tests other than the identifier one start
 * from the same valid baseline and change it in one place, so a refusal can be traced to one rule.
 * Edits are made either on the struct, to test isValid() and the strict writer, or on the JSON
 * value, to set the plain reader against the strict one. Each test builds its own data, so their
 * order does not matter.
 */
#include "KivoProtocol/receipts/repo_intelligence_summary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using Kind = RepoAnalysisOutcomeKind;
using Reason = RepoIncompleteReason;

// The baseline has to stay valid, because the tables below expect a refusal to come from their own
// edit. Both optional fields are set so that removing one shows up as a difference, the outcome is
// partial so that emptying its reasons breaks it, and the artifact identifier is repeated because
// duplicates are allowed there.
KivoRepoIntelligenceSummary validSummary() {
  KivoRepoIntelligenceSummary summary;
  summary.analysisID = "analysis-1";
  summary.workspaceID = "ws:main_1.0";
  summary.sourceSnapshotID = "snap-7";
  summary.generation = 3;
  summary.outcome = RepoAnalysisOutcome::partial({Reason::timeout});
  summary.freshness = KivoRepoIntelligenceFreshness::fresh;
  summary.analyzedAt = "2025-01-31T08:15:00Z";
  summary.changedFileCount = 4;
  summary.semanticClasses = {RepoSemanticChangeClass::apiContract, RepoSemanticChangeClass::receiptTruth};
  summary.proposedTier = RepoVerificationTier::standard;
  summary.testSelectionConfidence = RepoConfidence::medium;
  summary.artifactIDs = {"art-1", "art-1"};
  summary.canonicalReceiptID = "receipt-1";
  return summary;
}

// Dereferences the result without a check, so the summary passed in must be valid and fit the size
// limit.
std::string strictText(const KivoRepoIntelligenceSummary& summary) { return *summary.encodeStrict(); }

// These texts are the JSON form of the enums, so renaming or reordering a case in the four short
// tables fails here.
TEST(RepoIntelligenceVocabulary, RawValuesInTableOrder) {
  expectRawValues<RepoConfidence>({"unknown", "low", "medium", "high"});
  expectRawValues<RepoVerificationTier>({"targeted", "standard", "deep"});
  expectRawValues<RepoAnalysisOutcomeKind>({"complete", "partial", "unavailable", "failed", "cancelled"});
  expectRawValues<KivoRepoIntelligenceFreshness>({"fresh", "stale", "unknown"});
  // The two long tables are pinned by their size and the text of their last case, so a case added
  // anywhere changes the count and needs an edit here.
  EXPECT_EQ(support::json::allCases<RepoIncompleteReason>().size(), 13u);
  EXPECT_EQ(support::json::rawValue(RepoIncompleteReason::binaryOrSubmodule), "binary_or_submodule");
  EXPECT_EQ(support::json::allCases<RepoSemanticChangeClass>().size(), 19u);
  EXPECT_EQ(support::json::rawValue(RepoSemanticChangeClass::concurrencyRuntime), "concurrency_runtime");
}

TEST(RepoAnalysisOutcomeRules, FactoriesNormalise) {
  // A partial outcome without reasons would break the invariant, so the factory turns it into a
  // failed one and supplies parserError as the reason.
  EXPECT_EQ(RepoAnalysisOutcome::partial({}), (RepoAnalysisOutcome{Kind::failed, {Reason::parserError}}));
  // Repeats are dropped and first appearances keep their order: timeout, timeout, inputLimit
  // becomes timeout, inputLimit.
  EXPECT_EQ(RepoAnalysisOutcome::partial({Reason::timeout, Reason::timeout, Reason::inputLimit}),
            (RepoAnalysisOutcome{Kind::partial, {Reason::timeout, Reason::inputLimit}}));
  EXPECT_EQ(RepoAnalysisOutcome::cancelled(), (RepoAnalysisOutcome{Kind::cancelled, {Reason::cancelled}}));
  EXPECT_EQ(RepoAnalysisOutcome::unavailable(Reason::gitUnavailable),
            (RepoAnalysisOutcome{Kind::unavailable, {Reason::gitUnavailable}}));
  EXPECT_TRUE(RepoAnalysisOutcome::complete().isComplete());
  EXPECT_TRUE(RepoAnalysisOutcome::complete().reasons.empty());
}

TEST(RepoAnalysisOutcomeRules, MergingFollowsPrecedenceNotDeclarationOrder) {
  struct Case {
    RepoAnalysisOutcome a, b, expected;
  };
  // The higher rank gives the kind, whichever side it is on: partial (1) with cancelled (2) gives
  // cancelled, and unavailable (3) with cancelled (2) stays unavailable. Reasons are joined left
  // to right and repeats removed, so failed and partial that both carry timeout end with a single
  // timeout.
  const Case cases[] = {
      {RepoAnalysisOutcome::complete(),
       RepoAnalysisOutcome::unavailable(Reason::gitUnavailable),
       {Kind::unavailable, {Reason::gitUnavailable}}},
      {RepoAnalysisOutcome::partial({Reason::timeout}),
       RepoAnalysisOutcome::cancelled(),
       {Kind::cancelled, {Reason::timeout, Reason::cancelled}}},
      {RepoAnalysisOutcome::complete(), RepoAnalysisOutcome::complete(), RepoAnalysisOutcome::complete()},
      // cancelled is declared after failed but ranks below unavailable and failed.
      {RepoAnalysisOutcome::unavailable(Reason::timeout),
       RepoAnalysisOutcome::cancelled(),
       {Kind::unavailable, {Reason::timeout, Reason::cancelled}}},
      {RepoAnalysisOutcome::cancelled(),
       RepoAnalysisOutcome::failed(Reason::cacheCorrupt),
       {Kind::failed, {Reason::cancelled, Reason::cacheCorrupt}}},
      {RepoAnalysisOutcome::failed(Reason::timeout),
       RepoAnalysisOutcome::partial({Reason::timeout}),
       {Kind::failed, {Reason::timeout}}},
  };
  // Merged in one direction only, since swapping the sides would also swap the order of the
  // reasons.
  for (const Case& c : cases) EXPECT_EQ(c.a.merging(c.b), c.expected) << support::json::encode(c.a);
}

TEST(RepoAnalysisOutcomeRules, ReaderRefusesBrokenOutcomes) {
  struct Case {
    const char* json;
    const char* description;
  };
  // The first two rows break the link between kind and reasons from either side. The third
  // satisfies that link and is refused for the repeat alone.
  const Case cases[] = {
      {R"({"kind":"complete","reasons":["timeout"]})",
       "complete outcomes carry no reasons; other outcomes carry at least one"},
      {R"({"kind":"failed","reasons":[]})", "complete outcomes carry no reasons; other outcomes carry at least one"},
      {R"({"kind":"partial","reasons":["timeout","timeout"]})", "duplicate reasons"},
  };
  for (const Case& c : cases) {
    try {
      (void)support::json::decode<RepoAnalysisOutcome>(c.json);
      // Without this line a text that decodes would pass unnoticed, because the expectations sit
      // in the catch block.
      ADD_FAILURE() << c.json << " decoded";
    } catch (const support::json::DecodingError& error) {
      EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
      // The path names the reasons even when the kind could equally be at fault, and it is
      // relative to the outcome. Inside a summary it becomes "outcome.reasons".
      EXPECT_EQ(error.codingPath(), "reasons");
      EXPECT_EQ(error.debugDescription(), c.description);
    }
  }
  // A missing list is not read as an empty one, even for a complete outcome. The writer therefore
  // has to emit the empty array checked on the next line, or its own output could not be read
  // back.
  EXPECT_TRUE(failsToDecode<RepoAnalysisOutcome>(R"({"kind":"complete"})", DecodingErrorKind::keyNotFound, "reasons"));
  EXPECT_EQ(support::json::encode(RepoAnalysisOutcome::complete()), R"({"kind":"complete","reasons":[]})");
  // Read as written, without normalisation.
  EXPECT_EQ(support::json::decode<RepoAnalysisOutcome>(R"({"kind":"cancelled","reasons":["timeout"]})"),
            (RepoAnalysisOutcome{Kind::cancelled, {Reason::timeout}}));
}

TEST(KivoRepoIntelligenceSummaryValidity, Identifiers) {
  // 128 bytes is the longest accepted identifier; one more letter makes the first bad example
  // below.
  const std::string longest(128, 'a');
  for (const std::string& good : {longest, std::string("aZ09:_.-"), std::string("x")}) {
    EXPECT_TRUE(KivoRepoIntelligenceSummary::isSafeIdentifier(good)) << good;
  }
  // Besides the two length failures, these hold a space, a slash and a letter outside ASCII, none
  // of which is in the allowed set.
  for (const std::string& bad :
       {longest + "a", std::string(), std::string("a b"), std::string("a/b"), std::string("caf\u00E9")}) {
    EXPECT_FALSE(KivoRepoIntelligenceSummary::isSafeIdentifier(bad)) << bad;
  }
}

TEST(KivoRepoIntelligenceSummaryValidity, TableOfRules) {
  EXPECT_TRUE(validSummary().isValid());
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; their auto parameter
    // is deduced from this type.
    void (*edit)(KivoRepoIntelligenceSummary&);
    bool valid;
  };
  // Limits are tested in pairs, 8 and 9 classes, 16 and 17 artifacts, so a bound moved by one
  // fails. Among the times, the space and the lower-case t fail at the eleventh character, the
  // basic form has a digit where the fifth must be "-", and the bare date has 10 characters where
  // 11 are needed.
  const Case cases[] = {
      {"version 2", [](auto& s) { s.schemaVersion = 2; }, false},
      {"bad analysis id", [](auto& s) { s.analysisID = "a b"; }, false},
      {"bad snapshot id", [](auto& s) { s.sourceSnapshotID = ""; }, false},
      {"bad receipt id", [](auto& s) { s.canonicalReceiptID = ""; }, false},
      {"no receipt id", [](auto& s) { s.canonicalReceiptID.reset(); }, true},
      {"negative generation", [](auto& s) { s.generation = -1; }, false},
      {"negative known failures", [](auto& s) { s.knownFailureMatchCount = -1; }, false},
      {"8 classes",
       [](auto& s) {
         // Takes the first 8 declared cases, which are distinct, so the count is the only thing
         // under test.
         const auto all = support::json::allCases<RepoSemanticChangeClass>();
         s.semanticClasses.assign(all.begin(), all.begin() + 8);
       },
       true},
      {"9 classes",
       [](auto& s) {
         // Nine distinct classes, so the refusal cannot come from the rule against repeats.
         const auto all = support::json::allCases<RepoSemanticChangeClass>();
         s.semanticClasses.assign(all.begin(), all.begin() + 9);
       },
       false},
      {"equal classes",
       [](auto& s) {
         // Two classes are far below the limit of 8, so the repeat alone causes the refusal.
         s.semanticClasses = {RepoSemanticChangeClass::dataModel, RepoSemanticChangeClass::dataModel};
       },
       false},
      {"16 artifacts", [](auto& s) { s.artifactIDs.assign(16, "a"); }, true},
      {"17 artifacts", [](auto& s) { s.artifactIDs.assign(17, "a"); }, false},
      {"bad artifact", [](auto& s) { s.artifactIDs = {"a/b"}; }, false},
      {"broken outcome",
       [](auto& s) {
         // Filled in directly, since the factories would not produce a failed outcome without
         // reasons.
         s.outcome = {Kind::failed, {}};
       },
       false},
      {"duplicate reasons pass",
       [](auto& s) {
         // The invariant asks only whether the list is empty, so a repeat that the JSON reader
         // refuses still passes here.
         s.outcome = {Kind::failed, {Reason::timeout, Reason::timeout}};
       },
       true},
      {"fraction", [](auto& s) { s.analyzedAt = "2025-01-31T08:15:00.250Z"; }, true},
      {"offset", [](auto& s) { s.analyzedAt = "2025-01-31T08:15:00+02:00"; }, true},
      {"space", [](auto& s) { s.analyzedAt = "2025-01-31 08:15:00Z"; }, false},
      {"lower t", [](auto& s) { s.analyzedAt = "2025-01-31t08:15:00Z"; }, false},
      {"basic form", [](auto& s) { s.analyzedAt = "20250131T081500Z"; }, false},
      {"over 40", [](auto& s) { s.analyzedAt = "2025-01-31T08:15:00.0000000000000000000001Z"; }, false},
      {"date only", [](auto& s) { s.analyzedAt = "2025-01-31"; }, false},
  };
  for (const Case& c : cases) {
    // A new baseline for each row keeps edits from piling up.
    KivoRepoIntelligenceSummary summary = validSummary();
    c.edit(summary);
    EXPECT_EQ(summary.isValid(), c.valid) << c.name;
    // The strict writer has to agree with isValid() on each row; the valid rows are small enough
    // for the size limit to play no part.
    EXPECT_EQ(summary.encodeStrict().has_value(), c.valid) << c.name;
  }
}

TEST(KivoRepoIntelligenceSummaryCoding, PlainRoundTripAndOptionalKeys) {
  expectRoundTrips(validSummary());
  const Value json = toValue(validSummary());
  // For the two optional fields a missing key and a null must read the same, in the plain reader
  // and in the strict one.
  for (const char* key : {"proposedTier", "canonicalReceiptID"}) {
    const auto left = fromValue<KivoRepoIntelligenceSummary>(without(json, {key}));
    const auto nulled = fromValue<KivoRepoIntelligenceSummary>(replacing(json, {key}, Value()));
    EXPECT_EQ(left, nulled);
    // Shows that the edit really removed something; otherwise two untouched copies would also
    // compare equal.
    EXPECT_NE(left, validSummary());
    const std::string text = support::json::serialize(replacing(json, {key}, Value()));
    ASSERT_TRUE(KivoRepoIntelligenceSummary::decodeStrict(text).has_value()) << key;
    EXPECT_EQ(*KivoRepoIntelligenceSummary::decodeStrict(text), left);
  }
  // Default values in the struct do not make a key optional: leaving out schemaVersion is an
  // error, not version 1.
  for (const char* key : {"schemaVersion", "analyzedAt", "outcome", "artifactIDs", "testSelectionConfidence"}) {
    EXPECT_TRUE(failsToDecode<KivoRepoIntelligenceSummary>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
  }
  // The baseline outcome is partial, so an empty list breaks it, and the error path now carries
  // the outer key.
  EXPECT_TRUE(failsToDecode<KivoRepoIntelligenceSummary>(replacing(json, {"outcome", "reasons"}, Value(Value::Array{})),
                                                         DecodingErrorKind::dataCorrupted, "outcome.reasons"));
}

TEST(KivoRepoIntelligenceSummaryCoding, StrictReaderRefusesWhatThePlainReaderAccepts) {
  const Value json = toValue(validSummary());
  const struct {
    const char* name;
    Value edited;
  } cases[] = {
      {"extra top-level key", replacing(json, {"extra"}, Value(1))},
      {"third outcome key", replacing(json, {"outcome", "note"}, Value("x"))},
      {"schema version 2", replacing(json, {"schemaVersion"}, Value(2))},
  };
  for (const auto& c : cases) {
    const std::string text = support::json::serialize(c.edited);
    // The plain reader has to succeed first, which proves that the text is well formed and that
    // the refusal below comes from the strict checks.
    EXPECT_NO_THROW((void)support::json::decode<KivoRepoIntelligenceSummary>(text)) << c.name;
    EXPECT_FALSE(KivoRepoIntelligenceSummary::decodeStrict(text).has_value()) << c.name;
  }
  // The plain reader keeps the version as written; rejecting it is left to isValid().
  EXPECT_EQ(fromValue<KivoRepoIntelligenceSummary>(replacing(json, {"schemaVersion"}, Value(2))).schemaVersion, 2);
  // Empty text, values that are not objects, broken JSON and an object lacking required keys must
  // all give nothing rather than throw.
  for (const char* text : {"", "[]", "null", "{", R"({"outcome":{"kind":"complete"}})"}) {
    EXPECT_FALSE(KivoRepoIntelligenceSummary::decodeStrict(text).has_value()) << text;
  }
}

TEST(KivoRepoIntelligenceSummaryCoding, StrictWriterIsSortedCompactAndReadBack) {
  const std::string text = strictText(validSummary());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Declaration order would have put schemaVersion first.
  EXPECT_EQ(text.rfind(R"({"affectedSurfaceCount":0,"analysisID":"analysis-1","analyzedAt":)", 0), 0u) << text;
  // Works as a test for compact output because no text in the baseline contains a space.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(KivoRepoIntelligenceSummary::decodeStrict(text), validSummary());
}

TEST(KivoRepoIntelligenceSummaryCoding, SizeLimitIsCheckedBeforeParsing) {
  const std::string text = strictText(validSummary());
  // Guards the unsigned subtraction below, which would wrap round if the text were longer than the
  // limit.
  ASSERT_LT(text.size(), KivoRepoIntelligenceSummary::maxWireBytes);
  // Pad with white space after the object: still one JSON text.
  std::string exact = text + std::string(KivoRepoIntelligenceSummary::maxWireBytes - text.size(), ' ');
  ASSERT_EQ(exact.size(), 8192u);
  EXPECT_EQ(KivoRepoIntelligenceSummary::decodeStrict(exact), validSummary());
  // One more space makes 8,193 bytes of equally good JSON, so size is the only ground for refusal.
  EXPECT_FALSE(KivoRepoIntelligenceSummary::decodeStrict(exact + " ").has_value());
}

TEST(KivoRepoIntelligenceSummaryCoding, StrictWriterGivesNothingPastTheLimit) {
  // Validity does not look at repeated reasons, so only the size check stops this one.
  KivoRepoIntelligenceSummary summary = validSummary();
  // Each entry takes 10 bytes with its quotes and comma, so 1,000 of them come to about 10,000
  // bytes, past 8,192.
  summary.outcome = {Kind::failed, std::vector<Reason>(1000, Reason::timeout)};
  ASSERT_TRUE(summary.isValid());
  EXPECT_GT(support::json::encode(summary, {.sortedKeys = true}).size(), KivoRepoIntelligenceSummary::maxWireBytes);
  EXPECT_FALSE(summary.encodeStrict().has_value());
  // 300 entries need about 3,000 bytes, which leaves room for the other fields.
  summary.outcome.reasons.resize(300);
  const auto text = summary.encodeStrict();
  ASSERT_TRUE(text.has_value());
  EXPECT_LE(text->size(), KivoRepoIntelligenceSummary::maxWireBytes);
}

TEST(KivoRepoIntelligenceSummaryCoding, WithFreshnessChangesOnlyFreshness) {
  const KivoRepoIntelligenceSummary stale = validSummary().withFreshness(KivoRepoIntelligenceFreshness::stale);
  EXPECT_EQ(stale.freshness, KivoRepoIntelligenceFreshness::stale);
  EXPECT_NE(stale, validSummary());
  // Setting the old value back must restore equality with the baseline, which would fail if
  // another compared field had changed.
  EXPECT_EQ(stale.withFreshness(KivoRepoIntelligenceFreshness::fresh), validSummary());
}

}  // namespace
}  // namespace kivo
