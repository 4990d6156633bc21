/*
 * Exercises the machine context's JSON form through a minimal value, a fully populated one, and
 * edited copies of the minimal value's JSON. Each rejected input is tied to an error kind and to
 * the key the error must report. The last test pins the wire words of both enums, so renaming one
 * breaks here first.
 */
#include "KivoProtocol/autonomy/machine_context.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Sets just the four non-optional fields. The optionals keep their nullopt defaults, which lets
// tests add or replace one key at a time.
KivoAutonomyMachineContext bareContext() {
  return {.frontmostApp = "Xcode",
          .posture = KivoAutonomyMachinePosture::coding,
          .confidence = 0.75,
          .updatedAt = Date::fromTimeIntervalSince1970(1'738'000'000)};
}

TEST(KivoAutonomyMachineContextCoding, RoundTripsAndWritesOnlyWhatIsPresent) {
  expectRoundTrips(bareContext());
  // Four keys means that absent optionals are omitted, not written as null. A null for each would
  // give ten.
  EXPECT_EQ(toValue(bareContext()).asObject()->size(), 4u);
  KivoAutonomyMachineContext full = bareContext();
  full.frontmostBundleID = "com.apple.dt.Xcode";
  full.activeWorkspace = "demo";
  full.resourcePressure = "high";
  full.batteryPercent = 100;
  full.interventionReason = KivoAutonomyInterventionReason::friction;
  full.suggestedAction = "Take a break";
  expectRoundTrips(full);
  EXPECT_EQ(toValue(full).asObject()->size(), 10u);
}

TEST(KivoAutonomyMachineContextCoding, DecodingCases) {
  // Every case below edits this one valid object, so a failure can come only from the edited key.
  const Value json = toValue(bareContext());
  EXPECT_EQ(fromValue<KivoAutonomyMachineContext>(replacing(json, {"posture"}, Value("unknown"))).posture,
            KivoAutonomyMachinePosture::unknown);
  // An explicit null for an optional key decodes like a missing key.
  EXPECT_FALSE(
      fromValue<KivoAutonomyMachineContext>(replacing(json, {"interventionReason"}, Value())).interventionReason);
  EXPECT_EQ(fromValue<KivoAutonomyMachineContext>(replacing(json, {"interventionReason"}, Value("friction")))
                .interventionReason,
            KivoAutonomyInterventionReason::friction);
  // A whole JSON number is accepted for a floating-point field, while the quoted "0.5" below is a
  // type mismatch.
  EXPECT_EQ(fromValue<KivoAutonomyMachineContext>(replacing(json, {"confidence"}, Value(1))).confidence, 1.0);
  EXPECT_EQ(fromValue<KivoAutonomyMachineContext>(replacing(json, {"batteryPercent"}, Value(100))).batteryPercent, 100);
  struct Case {
    Value input;
    DecodingErrorKind kind;
    const char* path;
  };
  // Enum words match exactly, so "Coding" fails although "coding" is valid, and an unlisted
  // posture is an error rather than `unknown`. A misspelled optional reason is also an error, not
  // nullopt. The fractional 99.5 is refused, not rounded.
  const Case cases[] = {
      {replacing(json, {"posture"}, Value("Coding")), DecodingErrorKind::dataCorrupted, "posture"},
      {replacing(json, {"posture"}, Value("gaming")), DecodingErrorKind::dataCorrupted, "posture"},
      {replacing(json, {"interventionReason"}, Value("fricton")), DecodingErrorKind::dataCorrupted,
       "interventionReason"},
      {replacing(json, {"confidence"}, Value("0.5")), DecodingErrorKind::typeMismatch, "confidence"},
      {replacing(json, {"batteryPercent"}, Value(99.5)), DecodingErrorKind::typeMismatch, "batteryPercent"},
      {without(json, {"frontmostApp"}), DecodingErrorKind::keyNotFound, "frontmostApp"},
      {without(json, {"updatedAt"}), DecodingErrorKind::keyNotFound, "updatedAt"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyMachineContext>(c.input, c.kind, c.path)) << c.path;
  }
}

TEST(KivoAutonomyMachineContextVocabulary, RawValues) {
  expectRawValues<KivoAutonomyMachinePosture>(
      {"coding", "debugging", "organizing", "waiting", "failure", "blocked", "idle", "unknown"});
  expectRawValues<KivoAutonomyInterventionReason>({"failure", "friction", "repetition", "ambiguity", "opportunity"});
}

}  // namespace
}  // namespace kivo
