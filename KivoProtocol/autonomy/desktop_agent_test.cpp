/*
 * Checks the JSON coding of the desktop agent's state and of the windows and proposals nested in
 * it. Two states anchor the tests: fullAgent, built in code with many optional fields set, and
 * kMinimalAgent, JSON text with the required keys and nothing else. Round trips start from the
 * first. The failure and optional tests parse the second and change one key at a time, so the
 * outcome can be put down to that key.
 */
#include "KivoProtocol/autonomy/desktop_agent.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// Dropping a key here makes the text undecodable, and adding an optional one breaks the count of
// twelve that a test below expects.
constexpr const char* kMinimalAgent =
    R"({"isRunning":true,"currentApp":"Xcode","windowTitles":[],"windows":[],"detectedElements":[],)"
    R"("pendingProposalCount":0,"pendingProposals":[],"recentActivity":[],"accessibilityGranted":true,)"
    R"("screenRecordingGranted":false,"canActOnScreen":false,"targetingOrder":[]})";

// Some optionals stay unset, such as screenRecordingStatus and automationStatus, so one round trip
// covers both present and absent fields.
KivoDesktopAgentState fullAgent() {
  KivoDesktopAgentState s;
  s.isRunning = true;
  s.currentApp = "Safari";
  s.bundleIdentifier = "com.apple.Safari";
  s.windowTitle = "Docs";
  s.windowTitles = {"Docs", "Mail"};
  // The first window fills both optional texts and the second fills neither.
  s.windows = {{.id = "w1", .title = "Docs", .isFocused = true, .frameSummary = "0,0 1280x800"},
               {.id = "w2", .title = std::nullopt, .isFocused = false, .frameSummary = std::nullopt}};
  s.focusedElementSummary = "Search field";
  s.selectedText = "café";
  s.visibleTextSummary = "A page";
  s.browserURL = "not a url";
  s.detectedElements = {"button"};
  s.cursorLocation = KivoDesktopCursorPoint{.x = -3.5, .y = 12};
  s.pendingProposalCount = 3;  // not tied to the list
  // A confidence of 1.5 has to come back unchanged, as no range is enforced; the optional texts
  // keep their std::nullopt defaults.
  s.pendingProposals = {{.id = "p1", .type = "click", .target = "OK", .reason = "Confirm", .confidence = 1.5}};
  s.recentActivity = {"Opened Safari"};
  s.accessibilityGranted = true;
  s.accessibilityStatus = "granted";
  s.microphoneStatus = "denied";
  s.targetingOrder = {"accessibility", "vision"};
  // Zero in an optional is a value and must not come back as unset.
  s.inspectionConfidence = 0;
  s.lastVerificationState = KivoAutonomyVerificationState::retryableFailure;
  s.lastActionAt = support::Date::fromTimeIntervalSinceReferenceDate(760'000'000);
  s.capturedAt = support::Date::fromTimeIntervalSinceReferenceDate(760'000'001);
  return s;
}

TEST(KivoDesktopAgentStateCoding, RoundTripsEveryField) {
  const KivoDesktopAgentState agent = fullAgent();
  EXPECT_EQ(support::json::decode<KivoDesktopAgentState>(support::json::encode(agent)), agent);
  EXPECT_EQ(decodeWire<KivoDesktopAgentState>(encodeWire(agent)), agent);
  // Texts compare under canonical equivalence: "e" + U+0301 is "é".
  KivoDesktopAgentState decomposed = agent;
  // The bytes differ from those in fullAgent, so a plain std::string comparison would fail here.
  // Code that needs byte-exact text cannot rely on the state's equality.
  decomposed.selectedText = "cafe\xCC\x81";
  EXPECT_EQ(decomposed, agent);
}

TEST(KivoDesktopAgentStateCoding, TwelveRequiredKeysDecodeAndReencodeToTwelve) {
  const auto agent = support::json::decode<KivoDesktopAgentState>(std::string_view(kMinimalAgent));
  EXPECT_FALSE(agent.bundleIdentifier || agent.cursorLocation || agent.inspectionConfidence || agent.capturedAt);
  const Value written = toValue(agent);
  // An ASSERT, because the next line dereferences the pointer and must not run if it is null.
  ASSERT_NE(written.asObject(), nullptr);
  EXPECT_EQ(written.asObject()->size(), 12u);
  // The size alone would miss a renamed key or a changed value.
  EXPECT_EQ(written, support::json::parse(kMinimalAgent));
}

TEST(KivoDesktopAgentStateCoding, RequiredKeysAndNestedRecordsFailTheState) {
  const Value minimal = support::json::parse(kMinimalAgent);
  // Window and proposal are complete in their required keys, so a row that damages one key fails
  // for that key alone.
  const Value window = support::json::parse(R"({"id":"w","isFocused":true})");
  const Value proposal = support::json::parse(R"({"id":"p","type":"t","target":"x","reason":"r","confidence":1})");
  // A required key that is missing gives keyNotFound, but one that is present as null gives
  // valueNotFound. Text that names no known verification state has the right type but an unusable
  // value, hence dataCorrupted. A good window stands before the bad one, so windows[1] shows that
  // indexes count from zero and that one bad element fails the state.
  const struct {
    Value json;
    DecodingErrorKind kind;
    const char* path;
  } cases[] = {
      {without(minimal, {"targetingOrder"}), DecodingErrorKind::keyNotFound, "targetingOrder"},
      {replacing(minimal, {"recentActivity"}, Value()), DecodingErrorKind::valueNotFound, "recentActivity"},
      {replacing(minimal, {"pendingProposalCount"}, Value("3")), DecodingErrorKind::typeMismatch,
       "pendingProposalCount"},
      {replacing(minimal, {"windows"}, Value(Value::Object{})), DecodingErrorKind::typeMismatch, "windows"},
      {replacing(minimal, {"lastVerificationState"}, Value("passed")), DecodingErrorKind::dataCorrupted,
       "lastVerificationState"},
      {replacing(minimal, {"windows"}, Value(Value::Array{window, without(window, {"isFocused"})})),
       DecodingErrorKind::keyNotFound, "windows[1].isFocused"},
      {replacing(minimal, {"pendingProposals"}, Value(Value::Array{replacing(proposal, {"confidence"}, Value("1"))})),
       DecodingErrorKind::typeMismatch, "pendingProposals[0].confidence"},
      {replacing(minimal, {"cursorLocation"}, support::json::parse(R"({"x":1})")), DecodingErrorKind::keyNotFound,
       "cursorLocation.y"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoDesktopAgentState>(c.json, c.kind, c.path)) << c.path;
  }
}

TEST(KivoDesktopAgentStateCoding, OptionalsReadNullAsAbsentAndKeepZero) {
  const Value minimal = support::json::parse(kMinimalAgent);
  EXPECT_FALSE(
      fromValue<KivoDesktopAgentState>(replacing(minimal, {"inspectionConfidence"}, Value())).inspectionConfidence);
  // The integer 0 is accepted for a double and must stay distinct from absent, both in memory and
  // in the text written below.
  const auto zero = fromValue<KivoDesktopAgentState>(replacing(minimal, {"inspectionConfidence"}, Value(0)));
  EXPECT_EQ(zero.inspectionConfidence, 0.0);
  EXPECT_NE(support::json::encode(zero).find(R"("inspectionConfidence":0)"), std::string::npos);
  // A count of 3 decodes beside an empty list, so the count must not be used as a bound for
  // indexing pendingProposals.
  const auto counted = fromValue<KivoDesktopAgentState>(replacing(minimal, {"pendingProposalCount"}, Value(3)));
  EXPECT_EQ(counted.pendingProposalCount, 3);
  EXPECT_TRUE(counted.pendingProposals.empty());
  // The unknown key extra is ignored instead of failing the record.
  const auto proposal = support::json::decode<KivoDesktopActionProposalSummary>(
      R"({"id":"p","type":"t","target":"x","reason":"r","confidence":0.5,"extra":1})");
  EXPECT_FALSE(proposal.preview || proposal.verificationPlan || proposal.recoveryPlan);
}

}  // namespace
}  // namespace kivo
