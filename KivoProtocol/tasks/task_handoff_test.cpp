/*
 * Checks the JSON form of a handoff record through the shared test helpers. A builder supplies a
 * record without its optional parts, the test fills them in on a copy, and both must round-trip.
 * Single edits to the encoded object then separate keys that may be missing or null from keys
 * whose loss fails the decode.
 */
#include "KivoProtocol/tasks/task_handoff.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

// Leaves nextActions empty and the three optional members unset; the checks on absent keys and
// written empty lists depend on that.
KivoTaskHandoff handoff() {
  KivoTaskHandoff h;
  h.phase = KivoTaskHandoffPhase::continuation;
  h.repositoryFindings = {"uses cmake"};
  h.filesChanged = {"src/a.cpp"};
  h.knownFailures = {"flaky test"};
  h.createdAt = support::Date::fromTimeIntervalSince1970(1700000000);
  return h;
}

TEST(TaskHandoff, JSONForm) {
  KivoTaskHandoff withModels = handoff();
  withModels.sourceModel = KivoAutonomyModelSelection{"planner", "local", "model-a", "high", std::nullopt};
  // Mixes an empty string with missing values, so a codec that confused the two would fail the
  // round trip.
  withModels.continuationModel = KivoAutonomyModelSelection{"executor", std::nullopt, "", std::nullopt, std::nullopt};
  withModels.currentDiffSummary = "one file";
  expectRoundTrips(handoff());
  expectRoundTrips(withModels);

  const Value object = jsonObjectOf(handoff());
  for (const char* absent : {"sourceModel", "continuationModel", "currentDiffSummary"}) {
    EXPECT_FALSE(hasKey(object, absent)) << absent;
    EXPECT_EQ(decodeStateCache<KivoTaskHandoff>(withMember(object, absent, Value())), handoff()) << absent;
  }
  EXPECT_TRUE(hasKey(object, "nextActions"));  // empty lists are written
  EXPECT_TRUE(
      failsToDecodeAt<KivoTaskHandoff>(withoutKey(object, "knownFailures"), Kind::keyNotFound, "knownFailures"));
  EXPECT_TRUE(failsToDecodeAt<KivoTaskHandoff>(withoutKey(object, "nextActions"), Kind::keyNotFound, "nextActions"));
  EXPECT_TRUE(
      failsToDecodeAt<KivoTaskHandoff>(withMember(object, "phase", Value("walk")), Kind::dataCorrupted, "phase"));
  EXPECT_NE(withModels, handoff());
}

}  // namespace
}  // namespace kivo
