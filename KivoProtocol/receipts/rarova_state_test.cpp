/*
 * Checks how the studio snapshot is coded and compared. The cases build a filled state, turn it
 * into a JSON value, remove or replace one key at a path, and then check the decoded result or the
 * error's kind and path. Separate cases cover numbers that JSON cannot hold and the difference
 * between an absent value and a zero one.
 */
#include "KivoProtocol/receipts/rarova_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/error.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Sets every field of the context, so each key exists in the JSON and can be removed or replaced
// by path.
KivoRarovaContext sampleContext() {
  return {.isActive = true,
          .activePanel = "build",
          .repoRoot = "/Users/kim/demo",
          .activeProject = "Demo",
          .currentBranch = "main",
          .lastBuildStatus = KivoRarovaBuildStatus::failed,
          .modifiedFiles = {"a.swift"},
          .loadedModel = "local-7b",
          .memoryPressure = "warning",
          .cpuLoadPercent = 42.5,
          .swapActive = false};
}

// Holds all three digests, but leaves some of their optionals unset and two of the repository
// lists empty. A round trip therefore covers set, absent and empty members at once.
KivoRarovaState fullState() {
  return {.context = sampleContext(),
          .build = KivoRarovaBuildSummary{.status = KivoRarovaBuildStatus::failed,
                                          .command = "swift build",
                                          .headline = "1 error",
                                          .summary = "type mismatch",
                                          .primaryFile = "a.swift",
                                          .primaryLine = 12,
                                          .repeatedErrorCount = 1,
                                          .dependencyIssueCount = 0,
                                          .failingTests = {"ATests.testB"},
                                          .recommendations = {"Fix the type"},
                                          .updatedAt = Date::fromTimeIntervalSince1970(1'700'000'000)},
          .repo = KivoRarovaRepoSummary{.headline = "3 files",
                                        .branch = "main",
                                        .modifiedFiles = {"a.swift"},
                                        .addedFiles = {"b.swift"},
                                        .removedFiles = {},
                                        .dependencyFiles = {"Package.resolved"},
                                        .groupedChanges = {"ui: 2"},
                                        .recommendations = {}},
          .model = KivoRarovaModelRecommendation{
              .loadedModel = "local-7b", .estimatedMemoryFootprintMB = 4096.5, .actions = {"unload"}}};
}

// Fixes the written words; renaming one would stop already stored or sent snapshots from decoding.
TEST(KivoRarovaBuildStatusValues, RawValues) {
  expectRawValues<KivoRarovaBuildStatus>({"idle", "running", "success", "failed"});
}

TEST(KivoRarovaStateCoding, RoundTripsUnderBothCoders) {
  expectRoundTrips(fullState());
  // The same context without digests shows that absent optionals survive the trip as absent.
  expectRoundTrips(KivoRarovaState{.context = sampleContext()});
  // An entirely default digest still has to write its empty actions list, or it could not be read
  // back.
  expectRoundTrips(KivoRarovaModelRecommendation{});
}

TEST(KivoRarovaStateCoding, ContextAloneIsAState) {
  const Value context = toValue(sampleContext());
  // Builds the smallest valid state by hand, with context as the sole key.
  const auto state = fromValue<KivoRarovaState>(Value(Value::Object{{"context", context}}));
  EXPECT_EQ(state, KivoRarovaState{.context = sampleContext()});
  // Encoding gives back just that key: the three absent digests are omitted, not written as null.
  EXPECT_EQ(toValue(state), Value(Value::Object{{"context", context}}));
  EXPECT_TRUE(failsToDecode<KivoRarovaState>("{}", DecodingErrorKind::keyNotFound, "context"));
}

TEST(KivoRarovaStateCoding, DecodingCases) {
  const Value json = toValue(fullState());
  // One broken input with the error kind and the dotted path it must report.
  struct Case {
    Value state;
    DecodingErrorKind kind;
    const char* path;
  };
  // A removed key gives keyNotFound. A value of the wrong JSON type, or 12.5 for an integer, gives
  // typeMismatch. A string outside the enumeration gives dataCorrupted. The paths show that a
  // fault inside an optional digest fails the whole state instead of turning that digest into an
  // absent one.
  const Case cases[] = {
      {without(json, {"context", "modifiedFiles"}), DecodingErrorKind::keyNotFound, "context.modifiedFiles"},
      {without(json, {"context", "swapActive"}), DecodingErrorKind::keyNotFound, "context.swapActive"},
      {replacing(json, {"context", "cpuLoadPercent"}, Value("42")), DecodingErrorKind::typeMismatch,
       "context.cpuLoadPercent"},
      {without(json, {"repo", "groupedChanges"}), DecodingErrorKind::keyNotFound, "repo.groupedChanges"},
      {replacing(json, {"build", "status"}, Value("passed")), DecodingErrorKind::dataCorrupted, "build.status"},
      {replacing(json, {"build", "primaryLine"}, Value(12.5)), DecodingErrorKind::typeMismatch, "build.primaryLine"},
      {without(json, {"model", "actions"}), DecodingErrorKind::keyNotFound, "model.actions"},
  };
  // The path is printed on failure, since the cases share one assertion.
  for (const Case& c : cases) EXPECT_TRUE(failsToDecode<KivoRarovaState>(c.state, c.kind, c.path)) << c.path;

  // Dropping an optional key is fine, in contrast to the required keys above.
  const auto noLoad = fromValue<KivoRarovaState>(without(json, {"context", "cpuLoadPercent"}));
  EXPECT_EQ(noLoad.context.cpuLoadPercent, std::nullopt);
  // The integer 42 is widened to 42.0, while the string "42" in the table is refused.
  const auto wholeLoad = fromValue<KivoRarovaState>(replacing(json, {"context", "cpuLoadPercent"}, Value(42)));
  EXPECT_EQ(wholeLoad.context.cpuLoadPercent, 42.0);
  // The single required list is enough; the other members stay absent.
  EXPECT_EQ(support::json::decode<KivoRarovaModelRecommendation>(R"({"actions":[]})"), KivoRarovaModelRecommendation{});
}

TEST(KivoRarovaStateCoding, NumbersJSONCannotCarryFailEncoding) {
  // Runs each check with NaN and then with positive infinity.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    KivoRarovaContext context = sampleContext();
    context.cpuLoadPercent = bad;
    // The cast discards the result on purpose; only the exception matters.
    EXPECT_THROW((void)support::json::encode(context), support::json::EncodingError);
    // The same bad number one level down must also stop the wire encoder, not just the direct one.
    EXPECT_THROW((void)encodeWire(KivoRarovaState{.context = context}), support::json::EncodingError);
    KivoRarovaModelRecommendation model;
    // Negating infinity covers negative infinity on the second pass; a negated NaN is still NaN.
    model.estimatedMemoryFootprintMB = -bad;
    EXPECT_THROW((void)support::json::encode(model), support::json::EncodingError);
  }
}

TEST(KivoRarovaStateEquality, PresenceAndNestedRecords) {
  // Takes a copy of the build digest, so the reset does not touch the state it came from.
  KivoRarovaBuildSummary noLine = *fullState().build;
  noLine.primaryLine.reset();
  KivoRarovaBuildSummary lineZero = noLine;
  lineZero.primaryLine = 0;
  EXPECT_NE(noLine, lineZero);
  KivoRarovaState withoutModel = fullState();
  // Losing one whole digest is a difference, even with the rest unchanged.
  withoutModel.model.reset();
  EXPECT_NE(withoutModel, fullState());
  KivoRarovaState otherLoad = fullState();
  // Both 42.5 and 42.25 are exact in binary, so the inequality does not depend on rounding.
  otherLoad.context.cpuLoadPercent = 42.25;
  EXPECT_NE(otherLoad, fullState());
}

}  // namespace
}  // namespace kivo
