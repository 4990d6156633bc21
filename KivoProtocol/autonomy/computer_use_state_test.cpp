/*
 * Checks the decoding rules of the whole state, where two Booleans are required and the rest falls
 * back to defaults. The first test fixes the decoder's clock, so that the time stamped for a
 * missing `lastUpdatedAt` can be compared exactly. The second separates null, which takes a
 * default, from a present but wrong value, which fails the state with a path into it. The third
 * fills in a state and sends it through the wire helpers and back.
 */
#include "KivoProtocol/autonomy/computer_use_state.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// Time given to the manual clock, 770,000,000 seconds after the reference date. It is also used as
// an ordinary timestamp in the wire test.
const support::Date kClockTime = support::Date::fromTimeIntervalSinceReferenceDate(770'000'000);

// The state's eleven list fields. A list added to the state belongs here and in the member count
// below.
constexpr const char* kListKeys[] = {"actions",      "recentCheckpoints", "recentTraversals", "hookDiagnostics",
                                     "appPacks",     "targetPreviews",    "commandRadar",     "useCases",
                                     "replayFrames", "recipes",           "proofStrip"};

TEST(KivoAutonomyComputerUseStateCoding, TwoBooleansDecodeToTheDefaultsAndTheClocksTime) {
  const support::ManualClock clock(kClockTime);
  support::json::DecoderSettings settings;
  // The settings hold a pointer to the clock, so the clock must outlive the decode call.
  settings.clock = &clock;
  const auto state = support::json::decode<KivoAutonomyComputerUseState>(
      R"({"enabled":true,"approvalRequiredByDefault":false})", settings);
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.approvalMode, KivoOperatorApprovalPolicy::approveEveryStep);
  EXPECT_EQ(state.lastUpdatedAt, kClockTime);
  // These are all seven optionals of the state, each tested for presence.
  EXPECT_FALSE(state.currentAction || state.activeTraversal || state.macMemory || state.dryRunPlan ||
               state.remoteApproval || state.spotlight || state.lastActionSummary);
  const Value written = toValue(state);
  // ASSERT stops the test here if the value is no object; the next line would otherwise
  // dereference null.
  ASSERT_NE(written.asObject(), nullptr);
  // Two Booleans, the approval mode, eleven lists and the timestamp make 15 keys. The state has 22
  // fields, and the seven absent optionals are not written.
  EXPECT_EQ(written.asObject()->size(), 2u + 1u + 11u + 1u);
  EXPECT_EQ(*written.find("approvalMode"), Value("approve_every_step"));
  for (const char* key : kListKeys) {
    ASSERT_NE(written.find(key), nullptr) << key;
    EXPECT_EQ(*written.find(key), Value(Value::Array{})) << key;
  }
  EXPECT_NE(written.find("lastUpdatedAt"), nullptr);
  // Decoding the same text later stamps the later time; nothing else differs.
  support::ManualClock later(kClockTime.addingTimeInterval(5));
  // Points the same settings at a clock five seconds ahead, so the clock is the only thing that
  // changes between the two decodes.
  settings.clock = &later;
  const auto again = support::json::decode<KivoAutonomyComputerUseState>(
      R"({"enabled":true,"approvalRequiredByDefault":false})", settings);
  EXPECT_NE(again, state);
  KivoAutonomyComputerUseState restamped = again;
  // Copying the first stamp over the second removes the one expected difference; any other would
  // make the next comparison fail.
  restamped.lastUpdatedAt = state.lastUpdatedAt;
  EXPECT_EQ(restamped, state);
}

TEST(KivoAutonomyComputerUseStateCoding, NullsTakeTheDefaultsAndPresentValuesMustDecode) {
  const Value minimal = support::json::parse(R"({"enabled":true,"approvalRequiredByDefault":true})");
  EXPECT_EQ(fromValue<KivoAutonomyComputerUseState>(replacing(minimal, {"approvalMode"}, Value())).approvalMode,
            KivoOperatorApprovalPolicy::approveEveryStep);
  EXPECT_TRUE(fromValue<KivoAutonomyComputerUseState>(replacing(minimal, {"recipes"}, Value())).recipes.empty());
  // A time that is present is used as given, fraction included, in place of the clock's.
  EXPECT_EQ(fromValue<KivoAutonomyComputerUseState>(replacing(minimal, {"lastUpdatedAt"}, Value(12.5))).lastUpdatedAt,
            support::Date::fromTimeIntervalSinceReferenceDate(12.5));
  // Each case pairs a document with its error kind and path. The empty object lacks both required
  // keys and is reported at `enabled`. The empty proof item shows that a fault inside a list
  // element is not skipped but fails the state, at proofStrip[0].id.
  const struct {
    Value json;
    DecodingErrorKind kind;
    const char* path;
  } cases[] = {
      {Value(Value::Object{}), DecodingErrorKind::keyNotFound, "enabled"},
      {replacing(minimal, {"enabled"}, Value()), DecodingErrorKind::valueNotFound, "enabled"},
      {without(minimal, {"approvalRequiredByDefault"}), DecodingErrorKind::keyNotFound, "approvalRequiredByDefault"},
      {replacing(minimal, {"approvalMode"}, Value("approveEveryStep")), DecodingErrorKind::dataCorrupted,
       "approvalMode"},
      {replacing(minimal, {"recipes"}, Value(Value::Object{})), DecodingErrorKind::typeMismatch, "recipes"},
      {replacing(minimal, {"proofStrip"}, Value(Value::Array{Value(Value::Object{})})), DecodingErrorKind::keyNotFound,
       "proofStrip[0].id"},
      {replacing(minimal, {"currentAction"}, support::json::parse(R"({"kind":"click"})")),
       DecodingErrorKind::keyNotFound, "currentAction.label"},
      {replacing(minimal, {"lastUpdatedAt"}, Value("now")), DecodingErrorKind::typeMismatch, "lastUpdatedAt"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyComputerUseState>(c.json, c.kind, c.path)) << c.path;
  }
}

TEST(KivoAutonomyComputerUseStateCoding, RoundTripsOnTheWireAndComparesOptionals) {
  KivoAutonomyComputerUseState state;
  state.enabled = true;
  state.approvalMode = KivoOperatorApprovalPolicy::approveThisApp;
  state.actions = {{"a", "Click", "tool.click", true, true}};
  state.recipes = {{"r", "Recipe", "d", "p", "Notes", {"t"}, {"proof"}, false}};
  // The optional must hold a plan before its fields can be set through ->. Fields not set below
  // keep the plan's own defaults.
  state.dryRunPlan.emplace();
  state.dryRunPlan->id = "d";
  state.dryRunPlan->stopPath = "stop";
  state.lastUpdatedAt = kClockTime;
  EXPECT_EQ(decodeWire<KivoAutonomyComputerUseState>(encodeWire(state)), state);
  KivoAutonomyComputerUseState acting = state;
  // The action differs from the earlier state by its mere presence, and the label is then set to
  // give it content that must survive the wire.
  acting.currentAction.emplace();
  acting.currentAction->label = "Open";
  EXPECT_NE(acting, state);
  EXPECT_EQ(decodeWire<KivoAutonomyComputerUseState>(encodeWire(acting)), acting);
}

}  // namespace
}  // namespace kivo
