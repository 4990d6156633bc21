/*
 * Checks the zone labels of the spotlight and the JSON form of the four activity records. Each
 * record has a small valid JSON text below. The round-trip test decodes these texts and compares
 * the results after encoding, while the failure test alters one key at a time and expects a given
 * error kind at a given path.
 */
#include "KivoProtocol/autonomy/computer_use_activity.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

constexpr const char* kCheckpoint =
    R"({"id":"c","kind":"tab_visited","title":"Tab","status":"succeeded","createdAt":760000000})";
constexpr const char* kTraversal =
    R"({"id":"t","title":"Walk","visitedSurfaces":[],"exercisedControls":[],"blockers":[],"checkpointCount":4,)"
    R"("startedAt":760000000})";
constexpr const char* kAction =
    R"({"kind":"doubleClick","label":"Open","summary":"s","status":"ready","updatedAt":760000000})";
// The encoder's output is compared with this text character by character, so the keys must stay in
// the order of the struct's description and without blanks. The optional target is missing on
// purpose, to show that it is not written as null.
constexpr const char* kSpotlight =
    R"({"id":"s","title":"t","detail":"d","intentZone":"target-zone","actionLabel":"Click","risk":"high",)"
    R"("approvalSummary":"a","proofSummary":"p","recoverySummary":"r","kivoBehaviorHint":"h","createdAt":1})";

// Trimming takes Unicode blanks as well as ASCII ones: the ideographic space U+3000 and the line
// separator U+2028 around "blocked-safe-zone" are removed. Characters inside the name are left
// alone, so "target zone" and "target_zone" fall through to "Activity".
TEST(KivoAutonomyComputerUseSpotlightLabel, TrimsAndLowercasesTheZone) {
  const struct {
    const char* zone;
    const char* label;
  } cases[] = {
      {" TARGET-ZONE\n", "Target"},
      {"Target-Zone", "Target"},
      {"Approval-Zone", "Needs approval"},
      {"off-stage", "Resting"},
      {"context-zone", "Context"},
      {"reading-zone", "Reading"},
      {"input-zone", "Input"},
      {"handoff-zone", "Handoff"},
      {"receipt-zone", "Receipt"},
      {"\u3000blocked-safe-zone\u2028", "Blocked"},
      {"target_zone", "Activity"},
      {"target zone", "Activity"},
      {"", "Activity"},
      {"somewhere", "Activity"},
  };
  KivoAutonomyComputerUseSpotlight spotlight;
  for (const auto& c : cases) {
    spotlight.intentZone = c.zone;
    EXPECT_EQ(spotlight.intentZoneDisplayLabel(), c.label) << c.zone;
  }
}

TEST(KivoAutonomyComputerUseActivityCoding, RoundTripsEachRecord) {
  auto checkpoint = support::json::decode<KivoAutonomyComputerUseCheckpoint>(std::string_view(kCheckpoint));
  EXPECT_EQ(checkpoint.kind, KivoAutonomyComputerUseCheckpointKind::tabVisited);
  checkpoint.verificationState = KivoOperatorVerificationState::partial;  // without a strategy
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseCheckpoint>(support::json::encode(checkpoint)), checkpoint);
  auto action = support::json::decode<KivoAutonomyComputerUseCurrentAction>(std::string_view(kAction));
  EXPECT_EQ(action.kind, KivoAutonomyComputerUseActionKind::doubleClick);
  // A start point without an end point, on a double click, is accepted and survives the round
  // trip.
  action.dragStartPoint = KivoDesktopCursorPoint{.x = 1, .y = 1};
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseCurrentAction>(support::json::encode(action)), action);
  const auto spotlight = support::json::decode<KivoAutonomyComputerUseSpotlight>(std::string_view(kSpotlight));
  EXPECT_FALSE(spotlight.target);
  EXPECT_EQ(support::json::encode(spotlight), kSpotlight);
  const Value traversal = support::json::parse(kTraversal);
  const auto open = fromValue<KivoAutonomyComputerUseTraversalSession>(traversal);
  // A null completedAt decodes to the same session as a missing one, and the next check shows that
  // the empty value is left out again on encoding.
  EXPECT_EQ(fromValue<KivoAutonomyComputerUseTraversalSession>(replacing(traversal, {"completedAt"}, Value())), open);
  EXPECT_EQ(support::json::encode(open).find("completedAt"), std::string::npos);
}

TEST(KivoAutonomyComputerUseActivityCoding, ReportsEachFailureAtItsPath) {
  const Value checkpoint = support::json::parse(kCheckpoint);
  const Value traversal = support::json::parse(kTraversal);
  const Value action = support::json::parse(kAction);
  const Value spotlight = support::json::parse(kSpotlight);
  // Each case wraps its own call because the record type is a template argument and differs from
  // row to row. The lambdas capture the parsed values by reference, so they have to run while this
  // function's locals are alive.
  const struct {
    std::function<bool()> fails;
    const char* name;
  } cases[] = {
      {[&] {
         // The two kind enums spell two-word values differently: actions use camel case
         // ("doubleClick"), checkpoints underscores ("tab_visited"). This case and the next give
         // each enum the other's style, and both are refused.
         return failsToDecode<KivoAutonomyComputerUseCurrentAction>(replacing(action, {"kind"}, Value("double_click")),
                                                                    DecodingErrorKind::dataCorrupted, "kind");
       },
       "double_click"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseCheckpoint>(replacing(checkpoint, {"kind"}, Value("tabVisited")),
                                                                 DecodingErrorKind::dataCorrupted, "kind");
       },
       "tabVisited"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseCheckpoint>(
             replacing(checkpoint, {"verificationState"}, Value("success")), DecodingErrorKind::dataCorrupted,
             "verificationState");
       },
       "autonomy verification word"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseTraversalSession>(without(traversal, {"blockers"}),
                                                                       DecodingErrorKind::keyNotFound, "blockers");
       },
       "no blockers"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseSpotlight>(without(spotlight, {"kivoBehaviorHint"}),
                                                                DecodingErrorKind::keyNotFound, "kivoBehaviorHint");
       },
       "no hint"},
      {[&] {
         // All the keys given to the nested target are present, and the unknown source word is
         // what fails. The path has to run through the outer key: resolvedTarget.source.
         return failsToDecode<KivoAutonomyComputerUseCurrentAction>(
             replacing(action, {"resolvedTarget"},
                       support::json::parse(R"({"id":"t","label":"l","source":"x",)"
                                            R"("confidence":1})")),
             DecodingErrorKind::dataCorrupted, "resolvedTarget.source");
       },
       "nested target"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.fails()) << c.name;
}

}  // namespace
}  // namespace kivo
