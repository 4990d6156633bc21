/*
 * Pins what KivoInteractionSpine::make returns for its eight inputs, then how the result is named,
 * encoded, decoded and compared. A table fixes the exact stage, title, detail and step statuses
 * for chosen inputs, and a sweep over the input combinations checks properties that must hold
 * whatever the rule. Both go through the Inputs struct and the local make wrapper, so a test
 * states just what differs from a connected Mac with nothing started. The coding test also shows
 * that decoding accepts spines that make does not build, such as one without steps.
 */
#include "KivoProtocol/operator/interaction_spine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/operator/testing/operator_test_fixtures.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using Stage = KivoInteractionStage;
using Verification = KivoReplayVerificationStatus;

// The expected sentences are written out here instead of being read from the code under test, so a
// change of wording fails the table. This one wins over accessAttention when the Mac is both
// disconnected and without access.
constexpr std::string_view pairing =
    "Pair the Mac to read live context, approvals, verification, and receipts. Phone drafts still work offline.";
// Shares the title "Context paused" with the pairing text, so the detail alone tells the two
// paused cases apart.
constexpr std::string_view accessAttention =
    "Access needs attention before Kivo can preview or control the Mac. Chat and planning still work.";
constexpr std::string_view recoveryDetail =
    "The check failed. The receipt keeps the failure and the safest recovery step.";
constexpr std::string_view grounding = "Kivo is gathering the active app, workspace, and goal before proposing a move.";
constexpr std::string_view previewDetail =
    "Review the target, bounded route, approval posture, verifier, and fallback before action.";
constexpr std::string_view reviewDetail =
    "The preview is ready. Approve, deny, or refine it before Kivo changes anything.";
constexpr std::string_view workingDetail =
    "Kivo is executing the approved bounded step. Pause or take over remains available.";
constexpr std::string_view checkingDetail =
    "Kivo is comparing the result with the promised verifier before claiming success.";
// Expected with and without a receipt: an unavailable verification gets the title "Receipt ready"
// either way, and this sentence keeps it from reading as a passed check.
constexpr std::string_view unavailableDetail =
    "The outcome is saved, with verification marked unavailable instead of implied.";
constexpr std::string_view savedTogether = "Outcome, changes, verification, and the next safe step are saved together.";
constexpr std::string_view savingDetail = "Kivo is turning the verified outcome into a concise local handoff.";

// The statuses of the six steps in stage order: c complete, N current, w waiting, B blocked.
std::string statusLetters(const KivoInteractionSpine& spine) {
  std::string letters;
  for (const KivoInteractionStep& step : spine.steps) {
    // There is no default branch, so a status without a case adds no letter. The string then comes
    // out shorter than six and the comparison fails instead of hiding the new status.
    switch (step.status) {
      case KivoInteractionStepStatus::complete: letters += 'c'; break;
      case KivoInteractionStepStatus::current: letters += 'N'; break;
      case KivoInteractionStepStatus::waiting: letters += 'w'; break;
      case KivoInteractionStepStatus::blocked: letters += 'B'; break;
    }
  }
  return letters;
}

// The defaults describe a connected Mac with access and nothing else. Table rows use designated
// initializers, which must follow the declaration order of these fields.
struct Inputs {
  bool isConnected = true;
  bool accessReady = true;
  bool hasContext = false;
  bool hasPreview = false;
  bool approvalPending = false;
  bool actionRunning = false;
  // No value means no verification exists, which differs from pending. With context and preview
  // alone, no value leads to the approval stage and pending leads to the verification stage.
  std::optional<Verification> verification = std::nullopt;
  bool hasReceipt = false;
};

// Unpacks the fields into the positional parameters. Seven of the eight are bool, so two swapped
// arguments would still compile; keep this the one place where the order is spelled out.
KivoInteractionSpine make(const Inputs& in) {
  return KivoInteractionSpine::make(in.isConnected, in.accessReady, in.hasContext, in.hasPreview, in.approvalPending,
                                    in.actionRunning, in.verification, in.hasReceipt);
}

// Overlapping inputs in the rows fix which rule wins. A missing connection comes first, then
// missing access, then a failed verification, which wins even without context or while an action
// runs. After these come missing context, missing preview, a pending approval, a running action
// and a pending verification. A passed or unavailable verification, or a receipt without any
// verification, then gives the receipt stage; with none of these the spine falls back to approval.
TEST(KivoInteractionSpineMake, EachRuleBuildsItsSpine) {
  const struct {
    const char* name;
    Inputs in;
    // This is not always the step marked current. A failed verification keeps the verification
    // stage while its statuses "ccccBN" block that step and make the receipt step current; a
    // paused spine names context but has no current step.
    Stage stage;
    std::string_view title;
    std::string_view detail;
    // Read by position in stage order: "ccNwww" means context and preview are complete, approval
    // is current, and action, verification and receipt wait.
    std::string_view statuses;
  } table[] = {
      {"connected, nothing else", {}, Stage::context, "Grounding the request", grounding, "Nwwwww"},
      {"preview without context",
       {.hasPreview = true, .approvalPending = true, .hasReceipt = true},
       Stage::context,
       "Grounding the request",
       grounding,
       "Nwwwww"},
      {"context without preview",
       {.hasContext = true, .actionRunning = true},
       Stage::preview,
       "Preview next",
       previewDetail,
       "cNwwww"},
      {"approval pending while acting",
       {.hasContext = true, .hasPreview = true, .approvalPending = true, .actionRunning = true},
       Stage::approval,
       "Your review",
       reviewDetail,
       "ccNwww"},
      {"nothing pending, no verification, no receipt",
       {.hasContext = true, .hasPreview = true},
       Stage::approval,
       "Your review",
       reviewDetail,
       "ccNwww"},
      {"verification pending behind an approval",
       {.hasContext = true, .hasPreview = true, .approvalPending = true, .verification = Verification::pending},
       Stage::approval,
       "Your review",
       reviewDetail,
       "ccNwww"},
      {"acting",
       {.hasContext = true, .hasPreview = true, .actionRunning = true, .verification = Verification::passed},
       Stage::action,
       "Working now",
       workingDetail,
       "cccNww"},
      {"verification pending",
       {.hasContext = true, .hasPreview = true, .verification = Verification::pending},
       Stage::verification,
       "Checking the result",
       checkingDetail,
       "ccccNw"},
      {"verification failed without context",
       {.verification = Verification::failed},
       Stage::verification,
       "Check needs recovery",
       recoveryDetail,
       "ccccBN"},
      {"verification failed while acting",
       {.hasContext = true,
        .hasPreview = true,
        .actionRunning = true,
        .verification = Verification::failed,
        .hasReceipt = true},
       Stage::verification,
       "Check needs recovery",
       recoveryDetail,
       "ccccBN"},
      {"not connected, verification failed",
       {.isConnected = false, .verification = Verification::failed},
       Stage::context,
       "Context paused",
       pairing,
       "Bwwwww"},
      {"not connected, access not ready, everything done",
       {.isConnected = false, .accessReady = false, .hasContext = true, .hasPreview = true, .hasReceipt = true},
       Stage::context,
       "Context paused",
       pairing,
       "Bwwwww"},
      {"access not ready",
       {.accessReady = false, .hasContext = true, .verification = Verification::failed},
       Stage::context,
       "Context paused",
       accessAttention,
       "Bwwwww"},
      {"passed, no receipt",
       {.hasContext = true, .hasPreview = true, .verification = Verification::passed},
       Stage::receipt,
       "Saving the receipt",
       savingDetail,
       "cccccN"},
      {"passed, receipt",
       {.hasContext = true, .hasPreview = true, .verification = Verification::passed, .hasReceipt = true},
       Stage::receipt,
       "Receipt ready",
       savedTogether,
       "cccccN"},
      {"unavailable, no receipt",
       {.hasContext = true, .hasPreview = true, .verification = Verification::unavailable},
       Stage::receipt,
       "Receipt ready",
       unavailableDetail,
       "cccccN"},
      {"unavailable, receipt",
       {.hasContext = true, .hasPreview = true, .verification = Verification::unavailable, .hasReceipt = true},
       Stage::receipt,
       "Receipt ready",
       unavailableDetail,
       "cccccN"},
      {"no verification, receipt",
       {.hasContext = true, .hasPreview = true, .hasReceipt = true},
       Stage::receipt,
       "Receipt ready",
       savedTogether,
       "cccccN"},
  };
  for (const auto& row : table) {
    const KivoInteractionSpine spine = make(row.in);
    // The EXPECT forms let the loop go on after a mismatch, so one run reports all failing rows,
    // each by its name.
    EXPECT_EQ(spine.currentStage, row.stage) << row.name;
    EXPECT_EQ(spine.title, row.title) << row.name;
    EXPECT_EQ(spine.detail, row.detail) << row.name;
    EXPECT_EQ(statusLetters(spine), row.statuses) << row.name;
  }
}

// Over every input: six steps in stage order, one current step except in the paused spine.
TEST(KivoInteractionSpineMake, EverySpineHasSixStepsAndOneCurrentUnlessPaused) {
  // Four statuses plus the empty optional, which make treats as a case of its own.
  const std::optional<Verification> verifications[] = {std::nullopt, Verification::pending, Verification::passed,
                                                       Verification::failed, Verification::unavailable};
  const auto stages = support::json::allCases<Stage>();
  // Seven flags give 128 combinations, and with five verification values the sweep builds 640
  // different inputs.
  for (unsigned flags = 0; flags < 128; ++flags) {
    for (const auto& verification : verifications) {
      // Each flag has its own bit. For example, flags 5 is 1 + 4, so the Mac is connected and has
      // context but lacks access (bit 2), and the spine must be paused.
      const Inputs in{.isConnected = (flags & 1) != 0,
                      .accessReady = (flags & 2) != 0,
                      .hasContext = (flags & 4) != 0,
                      .hasPreview = (flags & 8) != 0,
                      .approvalPending = (flags & 16) != 0,
                      .actionRunning = (flags & 32) != 0,
                      .verification = verification,
                      .hasReceipt = (flags & 64) != 0};
      const KivoInteractionSpine spine = make(in);
      // Must be an ASSERT: the loop below indexes steps by stage position, and going on with a
      // shorter list would read past its end.
      ASSERT_EQ(spine.steps.size(), stages.size());
      int current = 0;
      for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(spine.steps[i].stage, stages[i]);
        if (spine.steps[i].status == KivoInteractionStepStatus::current) ++current;
      }
      // Either missing precondition pauses the spine, whatever the other six inputs say.
      const bool paused = !in.isConnected || !in.accessReady;
      // The message prints the flags but not the verification value, so a failure narrows the
      // input to five candidates.
      EXPECT_EQ(current, paused ? 0 : 1) << flags;
      // Comparing two booleans checks both directions: a paused spine must carry this title, and
      // no other spine may use it.
      EXPECT_EQ(spine.title == "Context paused", paused) << flags;
      // Building again from equal input must give an equal spine, so the result may not depend on
      // earlier calls.
      EXPECT_EQ(make(in), spine);
    }
  }
}

// Labels are display text and differ from the raw values used in JSON: the approval stage reads
// "Approve" but is stored as "approval", and action reads "Act".
TEST(KivoInteractionSpineVocabulary, StagesCarryTheirLabelsAndImages) {
  expectRawValues<KivoInteractionStage>({"context", "preview", "approval", "action", "verification", "receipt"});
  expectRawValues<KivoInteractionStepStatus>({"complete", "current", "waiting", "blocked"});
  const struct {
    Stage stage;
    std::string_view label;
    std::string_view image;
  } table[] = {{Stage::context, "Context", "scope"},
               {Stage::preview, "Preview", "eye.fill"},
               {Stage::approval, "Approve", "hand.raised.fill"},
               {Stage::action, "Act", "cursorarrow.motionlines"},
               {Stage::verification, "Verify", "checkmark.shield.fill"},
               {Stage::receipt, "Receipt", "doc.text.magnifyingglass"}};
  for (const auto& row : table) {
    EXPECT_EQ(label(row.stage), row.label);
    EXPECT_EQ(systemImage(row.stage), row.image);
    // The id is the raw value of the stage. As the sweep finds each stage once per spine, ids do
    // not collide within a spine that make built.
    EXPECT_EQ((KivoInteractionStep{.stage = row.stage, .status = KivoInteractionStepStatus::waiting}).id(),
              support::json::rawValue(row.stage));
  }
}

TEST(KivoInteractionSpineCoding, WritesEveryKeyAndReadsStrictly) {
  // Context without a preview gives the statuses "cNwwww", so the JSON below holds complete,
  // current and waiting steps.
  const KivoInteractionSpine spine = make({.hasContext = true});
  const std::string json = support::json::encode(spine);
  // The whole string is compared, which fixes the key order as well as the names. The detail
  // constant is spliced between raw literals to keep its wording in one place.
  EXPECT_EQ(json, R"({"currentStage":"preview","title":"Preview next","detail":")" + std::string(previewDetail) +
                      R"(","steps":[{"stage":"context","status":"complete"},{"stage":"preview","status":"current"},)"
                      R"({"stage":"approval","status":"waiting"},{"stage":"action","status":"waiting"},)"
                      R"({"stage":"verification","status":"waiting"},{"stage":"receipt","status":"waiting"}]})");
  expectRoundTrips(spine);
  // The paused spine adds the blocked status, which the first round trip does not contain.
  expectRoundTrips(make({.isConnected = false}));

  // Decoding checks keys and types, not the rules of make: empty texts, an empty step list and an
  // unknown key are all accepted. Code that reads a decoded spine cannot count on six steps.
  const auto empty = support::json::decode<KivoInteractionSpine>(
      R"({"currentStage":"receipt","title":"","detail":"","steps":[],"extra":true})");
  EXPECT_TRUE(empty.steps.empty());
  EXPECT_EQ(empty.currentStage, Stage::receipt);

  // An entry gives the path to change, the new value, the expected error and the path it must
  // report. An empty optional goes with a missing key and Value() with a null, and the two must
  // give different errors. "Context" fails because raw values are matched with their case.
  expectRefusals(spine, {{{"title"}, std::nullopt, DecodingErrorKind::keyNotFound, "title"},
                         {{"detail"}, Value(), DecodingErrorKind::valueNotFound, "detail"},
                         {{"steps"}, std::nullopt, DecodingErrorKind::keyNotFound, "steps"},
                         {{"currentStage"}, Value("Context"), DecodingErrorKind::dataCorrupted, "currentStage"}});
  EXPECT_TRUE(failsToDecode<KivoInteractionStep>(std::string_view(R"({"stage":"context","status":"done"})"),
                                                 DecodingErrorKind::dataCorrupted, "status"));
  EXPECT_TRUE(failsToDecode<KivoInteractionStep>(std::string_view(R"({"stage":"context"})"),
                                                 DecodingErrorKind::keyNotFound, "status"));
  // "act" resembles the label, but the raw value is "action". The reported path must include the
  // array index, so that the faulty step can be found.
  EXPECT_TRUE(failsToDecode<KivoInteractionSpine>(
      std::string_view(
          R"({"currentStage":"context","title":"","detail":"","steps":[{"stage":"act","status":"current"}]})"),
      DecodingErrorKind::dataCorrupted, "steps[0].stage"));
}

TEST(KivoInteractionSpineEquality, ComparesAllFieldsByteForByte) {
  KivoInteractionSpine other = make({});
  // Index 5 is the receipt step, which is waiting in this spine; changing one status deep in the
  // list must be enough to make the spines unequal.
  other.steps[5].status = KivoInteractionStepStatus::blocked;
  EXPECT_NE(other, make({}));
  KivoInteractionSpine title = make({});
  // The texts differ by one trailing space, so a comparison that trimmed them would fail here.
  title.title = "Grounding the request ";
  EXPECT_NE(title, make({}));
}

}  // namespace
}  // namespace kivo
