/*
 * Checks the enum texts, the presentation of each kind, which cues appear in what order, their
 * counted wording and their JSON form. The ranking table compares ids and priorities only, while
 * the later tests pick cues by index and so depend on that ranking. States name just the fields a
 * case needs; the rest keep their defaults, which means not connected and a limit of 0.
 */
#include "KivoProtocol/surfaces/action_cues.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using KivoSurfaceRoutingPolicy::actionCues;
using State = KivoSurfaceRoutingPolicy::ActionCueState;
using K = KivoSurfaceActionKind;
using E = KivoSurfaceActionEmphasis;

// Reduces cues to id and priority, so the ranking cases stay unaffected by changes in wording.
std::vector<std::pair<std::string, std::int64_t>> summary(const std::vector<KivoSurfaceActionCue>& cues) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& c : cues) out.emplace_back(c.id, c.priority);
  return out;
}
using Summary = std::vector<std::pair<std::string, std::int64_t>>;

TEST(KivoSurfaceActionCues, Vocabulary) {
  expectRawValues<KivoSurfaceActionKind>({"ask", "openWork", "openEditor", "openWorkpad", "openScreen",
                                          "reviewApprovals", "openReceipts", "repairAccess", "pairMac"});
  expectRawValues<KivoSurfaceActionEmphasis>({"accent", "info", "success", "warning"});
  // The kinds are listed by hand, so a newly added kind goes untested here until it gets a row.
  const std::pair<K, KivoSurfaceActionPresentation> table[] = {
      {K::ask, {"Ready", "Mac live", E::accent}},
      {K::openWork, {"Work", "Work ready", E::info}},
      {K::openEditor, {"Work", "Work ready", E::info}},
      {K::openWorkpad, {"Work", "Work ready", E::info}},
      {K::openScreen, {"Screen", "Screen ready", E::info}},
      {K::reviewApprovals, {"Review", "Needs review", E::warning}},
      {K::openReceipts, {"Proof", "Receipt ready", E::success}},
      {K::repairAccess, {"Access", "Access needed", E::warning}},
      {K::pairMac, {"Pair", "Pair Mac", E::warning}},
  };
  for (const auto& [kind, presentation] : table) {
    KivoSurfaceActionCue cue;
    cue.kind = kind;
    EXPECT_EQ(cue.presentation(), presentation);
  }
}

struct CueCase {
  const char* what;
  std::string request;
  State state;
  Summary expected;
};

TEST(KivoSurfaceActionCues, OrderAndLimit) {
  // With everything at once six cues are built, since an unset isConnected also adds the pairing
  // cue; the limit of 5 then cuts chat at 10. Limits 0 and -4 both leave one cue. Active work
  // alone scores 60, while a staged receipt raises it to 80, and active work lowers receipts from
  // 84 to 70. Negative counts add no cue.
  const CueCase cases[] = {
      {"only chat", "", {.isConnected = true, .limit = 5}, {{"ask-kivo", 10}}},
      {"everything at once",
       "look at my screen",
       {.pendingApprovalCount = 2, .receiptCount = 3, .needsAccessSetup = true, .limit = 5},
       {{"pair-mac", 100},
        {"review-approvals", 95},
        {"repair-access", 90},
        {"open-screen", 86},
        {"open-receipts", 84}}},
      {"limit zero", "", {.receiptCount = 1, .limit = 0}, {{"pair-mac", 100}}},
      {"limit negative", "", {.receiptCount = 1, .limit = -4}, {{"pair-mac", 100}}},
      {"limit above the list",
       "",
       {.receiptCount = 1, .limit = 50},
       {{"pair-mac", 100}, {"open-receipts", 84}, {"ask-kivo", 10}}},
      {"work in progress",
       "hello",
       {.hasActiveWork = true, .isConnected = true, .limit = 5},
       {{"open-work", 60}, {"ask-kivo", 10}}},
      {"staged receipt with work",
       "go on",
       {.hasActiveWork = true,
        .hasStagedReceiptContinuation = true,
        .receiptCount = 2,
        .isConnected = true,
        .limit = 5},
       {{"open-work", 80}, {"open-receipts", 70}, {"ask-kivo", 10}}},
      {"soft editor",
       "maybe write a ruby script and run it",
       {.isConnected = true, .limit = 5},
       {{"open-editor", 62}, {"ask-kivo", 10}}},
      {"negative counts",
       "",
       {.pendingApprovalCount = -1, .receiptCount = -2, .isConnected = true, .limit = 5},
       {{"ask-kivo", 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(actionCues(c.request, c.state)), c.expected) << c.what;
}

TEST(KivoSurfaceActionCues, CountedTextsAndTheReceiptTarget) {
  // The limit of 9 keeps all six cues. By priority, index 1 is approvals at 95, index 3 the screen
  // at 86 and index 4 receipts at 84, after pairing at 100 and access at 90.
  const auto cues = actionCues(
      "look at my screen",
      {.pendingApprovalCount = 2, .receiptCount = 3, .latestReceiptID = "run-7", .needsAccessSetup = true, .limit = 9});
  EXPECT_EQ(cues[1].title, "Review approvals");
  EXPECT_EQ(cues[1].detail, "2 actions are waiting for your decision.");
  EXPECT_EQ(cues[3].title, "Prepare Screen");
  EXPECT_EQ(cues[3].detail, "Screen context needs Mac access before live view.");
  // This text comes from the routing recommendation, not from the cue builder.
  EXPECT_EQ(cues[3].reason, "The request needs screen context before Rilo recommends action.");
  EXPECT_EQ(cues[4].title, "Open receipts");
  EXPECT_EQ(cues[4].detail, "3 receipts are available for review.");
  EXPECT_EQ(cues[4].targetID, "run-7");
  EXPECT_EQ(cues[4].command, "kivo receipt continue run-7");

  // The state is connected, so no pairing cue takes index 0: approvals at 95 come first and the
  // receipt at 84 second. A count of exactly 1 selects the singular texts.
  const auto one = actionCues("", {.pendingApprovalCount = 1, .receiptCount = 1, .isConnected = true, .limit = 5});
  EXPECT_EQ(one[0].title, "Review approval");
  EXPECT_EQ(one[0].detail, "One action is waiting for your decision.");
  EXPECT_EQ(one[1].title, "Open receipt");
  EXPECT_EQ(one[1].detail, "Continue from the latest saved result.");
  EXPECT_FALSE(one[1].targetID);
  EXPECT_FALSE(one[1].command);
  // An absent optional is left out of the JSON rather than written as null, and decoding must
  // bring the same cue back.
  const std::string json = support::json::encode(one[1]);
  EXPECT_EQ(json.find("targetID"), std::string::npos);
  EXPECT_EQ(json.find("command"), std::string::npos);
  EXPECT_EQ(support::json::decode<KivoSurfaceActionCue>(json), one[1]);

  // The latest receipt ID is appended as given.
  const auto spaced = actionCues("", {.receiptCount = 1, .latestReceiptID = " a b ", .isConnected = true, .limit = 5});
  // Two spaces follow the word continue: one from the command prefix, one from the ID, which is
  // not trimmed.
  EXPECT_EQ(spaced[0].command, "kivo receipt continue  a b ");
  // The screen cue is first at 86 because no pairing, approval or access cue is there to outrank
  // it.
  EXPECT_EQ(actionCues("look at my screen", {.screenAvailable = true, .isConnected = true, .limit = 5})[0].title,
            "View Screen");
}

TEST(KivoSurfaceActionCues, CueCoding) {
  const KivoSurfaceActionCue cue = actionCues("", {.isConnected = true, .limit = 1})[0];
  EXPECT_EQ(support::json::encode(cue),
            R"({"id":"ask-kivo","kind":"ask","surface":"chat","visibilityRole":"primary","title":"Chat",)"
            R"("detail":"Keep the conversation primary until a tool is needed.",)"
            R"("reason":"Plain chat should remain the default surface.","systemImage":"message.fill","priority":10})");
  // Explicit nulls must read the same as the missing keys in the encoded text above.
  EXPECT_EQ(
      support::json::decode<KivoSurfaceActionCue>(
          R"({"id":"ask-kivo","kind":"ask","surface":"chat","visibilityRole":"primary","title":"Chat",)"
          R"("detail":"Keep the conversation primary until a tool is needed.",)"
          R"("reason":"Plain chat should remain the default surface.","systemImage":"message.fill","priority":10,)"
          R"("targetID":null,"command":null})"),
      cue);
  // Only id is given, so decoding must fail on a missing key instead of filling in defaults.
  EXPECT_TRUE(decodeFailsWith<KivoSurfaceActionCue>(R"({"id":"x"})", support::json::DecodingErrorKind::keyNotFound));
}

}  // namespace
}  // namespace kivo
