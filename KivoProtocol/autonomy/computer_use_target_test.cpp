/*
 * Checks how the computer-use target records are read from and written to JSON. Two literals, a
 * resolved target and a preview, are the starting points: tests decode them directly, or parse
 * them and then swap or drop one key to get a variant. The failure test runs its variants through
 * one table that pairs each with the error kind and key path expected. The radar item is instead
 * built in code, to tell an absent app name from an empty one.
 */
#include "KivoProtocol/autonomy/computer_use_target.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// The keys stand in the order in which the encoder writes them, because the first test compares
// the encoded text with this literal character by character. Reordering them or adding spaces
// breaks that test.
constexpr const char* kTarget = R"({"id":"t","label":"OK","source":"accessibility","confidence":0.5})";
// Leaves out approvalPolicy, verificationStrategy and resolvedTarget, so a test can add one of
// them and put the outcome down to that key.
constexpr const char* kPreview =
    R"({"id":"p","title":"Click OK","detail":"d","risk":"low","requiresApproval":true,"whySafe":"undoable",)"
    R"("createdAt":760000000})";

TEST(KivoAutonomyComputerUseTargetCoding, AResolvedTargetNeedsOnlyFourKeys) {
  const auto target = support::json::decode<KivoAutonomyComputerUseResolvedTarget>(std::string_view(kTarget));
  EXPECT_EQ(target.source, KivoOperatorTargetSource::accessibility);
  EXPECT_FALSE(target.rect || target.point || target.axPath || target.bundleID || target.windowTitle);
  // Unset optionals leave no key behind, not even a null, so the text comes back identical.
  EXPECT_EQ(support::json::encode(target), kTarget);
  // Any confidence is kept and compared exactly.
  KivoAutonomyComputerUseResolvedTarget other = target;
  other.confidence = 0.50000001;
  EXPECT_NE(other, target);
  other.confidence = -2;
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseResolvedTarget>(support::json::encode(other)), other);
}

TEST(KivoAutonomyComputerUseTargetCoding, RoundTripsAFullPreview) {
  // Decoding the literal fills the required fields; the assignments below add optional ones,
  // including a nested record inside a nested record, so a field lost in coding shows up as an
  // inequality.
  KivoAutonomyComputerUseTargetPreview preview =
      support::json::decode<KivoAutonomyComputerUseTargetPreview>(std::string_view(kPreview));
  preview.toolId = "tool.click";
  preview.target = "OK button";
  preview.screenPoint = KivoDesktopCursorPoint{.x = 1, .y = 2};
  preview.resolvedTarget = support::json::decode<KivoAutonomyComputerUseResolvedTarget>(std::string_view(kTarget));
  preview.resolvedTarget->rect = KivoOperatorRect{.x = 0, .y = 0, .width = 10, .height = 5};
  preview.approvalPolicy = KivoOperatorApprovalPolicy::blockedRestrictedMode;
  preview.verificationStrategy = KivoOperatorVerificationStrategy::accessibility;
  EXPECT_EQ(decodeWire<KivoAutonomyComputerUseTargetPreview>(encodeWire(preview)), preview);
  // The round trip above would succeed with any consistent spelling, so the raw value is checked
  // in the text: accessibility is written as AX for this enum, but as accessibility for a target's
  // source.
  EXPECT_NE(encodeWire(preview).find(R"("verificationStrategy":"AX")"), std::string::npos);
}

TEST(KivoAutonomyComputerUseTargetCoding, ReportsEachFailureAtItsPath) {
  const Value target = support::json::parse(kTarget);
  const Value preview = support::json::parse(kPreview);
  // These spellings must decode; the table below gives the same two keys browserDOM and
  // accessibility and expects a failure.
  EXPECT_NO_THROW(
      fromValue<KivoAutonomyComputerUseResolvedTarget>(replacing(target, {"source"}, Value("browser_dom"))));
  EXPECT_NO_THROW(
      fromValue<KivoAutonomyComputerUseTargetPreview>(replacing(preview, {"verificationStrategy"}, Value("AX"))));
  // A null optional reads as absent and is left out on writing, so null itself does not survive a
  // round trip.
  const auto nullPolicy =
      fromValue<KivoAutonomyComputerUseTargetPreview>(replacing(preview, {"approvalPolicy"}, Value()));
  EXPECT_FALSE(nullPolicy.approvalPolicy);
  EXPECT_EQ(support::json::encode(nullPolicy).find("approvalPolicy"), std::string::npos);
  // The record type is a template argument and cannot be stored in a row, so isPreview selects it
  // in the loop. The empty resolvedTarget object lacks several keys but reports id, so that row
  // also depends on the order in which fields are read.
  const struct {
    Value json;
    bool isPreview;
    DecodingErrorKind kind;
    const char* path;
  } cases[] = {
      {replacing(target, {"source"}, Value("browserDOM")), false, DecodingErrorKind::dataCorrupted, "source"},
      {replacing(target, {"point"}, support::json::parse(R"({"x":1})")), false, DecodingErrorKind::keyNotFound,
       "point.y"},
      {replacing(preview, {"verificationStrategy"}, Value("accessibility")), true, DecodingErrorKind::dataCorrupted,
       "verificationStrategy"},
      {without(preview, {"createdAt"}), true, DecodingErrorKind::keyNotFound, "createdAt"},
      {without(preview, {"whySafe"}), true, DecodingErrorKind::keyNotFound, "whySafe"},
      {replacing(preview, {"resolvedTarget"}, Value(Value::Object{})), true, DecodingErrorKind::keyNotFound,
       "resolvedTarget.id"},
      {replacing(preview, {"resolvedTarget"}, without(target, {"confidence"})), true, DecodingErrorKind::keyNotFound,
       "resolvedTarget.confidence"},
  };
  for (const auto& c : cases) {
    const bool failed = c.isPreview ? failsToDecode<KivoAutonomyComputerUseTargetPreview>(c.json, c.kind, c.path)
                                    : failsToDecode<KivoAutonomyComputerUseResolvedTarget>(c.json, c.kind, c.path);
    EXPECT_TRUE(failed) << c.path;
  }
}

TEST(KivoAutonomyComputerUseTargetCoding, ARadarItemKeepsAnEmptyAppName) {
  // The initializer is positional and depends on the order in which the members are declared;
  // std::nullopt stands for the absent app name.
  const KivoAutonomyComputerUseCommandRadarItem none{"r", "t", "d", "p", std::nullopt, {"tool"}, false};
  KivoAutonomyComputerUseCommandRadarItem empty = none;
  empty.appName = "";
  EXPECT_NE(none, empty);
  EXPECT_EQ(support::json::encode(none).find("appName"), std::string::npos);
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseCommandRadarItem>(support::json::encode(empty)), empty);
}

}  // namespace
}  // namespace kivo
