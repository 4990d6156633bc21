/*
 * Checks the projection in three groups: how raw modes are read, how the similarity key is laid
 * out, and which summaries a listing keeps. The key tests start from one worked example and change
 * a field at a time, so a changed or unchanged key points at that field. The listing tests compare
 * whole summaries where it matters which duplicate was kept, since the identifier alone could not
 * tell.
 */
#include "KivoProtocol/receipts/work_receipt_projection.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/replay_run_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using P = KivoWorkReceiptProjection;

TEST(KivoWorkReceiptProjectionMode, RawModesReadExactly) {
  struct Case {
    const char* raw;
    std::optional<KivoReplayRunMode> mode;
    bool workReceipt;
  };
  // Both spellings of the agent mode are read, but a changed letter case, a hyphen or a
  // surrounding blank yields no mode, and a text without a mode is no work receipt.
  const Case cases[] = {
      {"chat", KivoReplayRunMode::chat, false},
      {"rarova", KivoReplayRunMode::rarova, true},
      {"cli", KivoReplayRunMode::cli, true},
      {"agent_ready", KivoReplayRunMode::agentReady, true},
      {"agentReady", KivoReplayRunMode::agentReady, true},
      {"AGENT_READY", std::nullopt, false},
      {"AgentReady", std::nullopt, false},
      {"agentready", std::nullopt, false},
      {"agent-ready", std::nullopt, false},
      {" agentReady", std::nullopt, false},
      {"agentReady ", std::nullopt, false},
      {" cli", std::nullopt, false},
      {"Rarova", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P::normalizedWireMode(c.raw), c.mode) << '"' << c.raw << '"';
    EXPECT_EQ(P::isWorkReceipt(std::string_view(c.raw)), c.workReceipt) << '"' << c.raw << '"';
  }
  EXPECT_FALSE(P::isWorkReceipt(KivoReplayRunMode::chat));
  EXPECT_TRUE(P::isWorkReceipt(KivoReplayRunMode::agentReady));
}

KivoReplayRunSummary workedExample() {
  KivoReplayRunSummary s = minimalSummary();
  s.title = "  Fix Build ";
  s.verificationStatus = KivoReplayVerificationStatus::passed;
  s.verificationStrength = KivoReplayVerificationStrength::strong;
  s.finalResponseSummary = "Done";
  return s;
}

TEST(KivoWorkReceiptProjectionKey, WorkedExample) {
  // The title trims and lower-cases to "fix build", 9 bytes. After "4:Done", the three "0:" are
  // the absent notes, failure cause and next action, and "1:0" is a warning count of zero, one
  // digit long.
  EXPECT_EQ(P::similarityKey(workedExample()), "9:fix build3:cli7:success6:action6:passed6:strong4:Done0:0:0:1:0");
}

TEST(KivoWorkReceiptProjectionKey, Parts) {
  KivoReplayRunSummary blank = workedExample();
  blank.title = " \t\n ";
  // A title of blanks trims to nothing and still writes its "0:", so the mode that follows,
  // "3:cli", stays the second part.
  EXPECT_EQ(P::similarityKey(blank).substr(0, 5), "0:3:c");

  KivoReplayRunSummary twelve = workedExample();
  twelve.warningCount = 12;
  EXPECT_TRUE(P::similarityKey(twelve).ends_with("0:0:0:2:12"));
  KivoReplayRunSummary negative = workedExample();
  negative.warningCount = -3;
  // The minus sign belongs to the decimal text, so -3 is two bytes long.
  EXPECT_TRUE(P::similarityKey(negative).ends_with("0:0:0:2:-3"));

  KivoReplayRunSummary blankNotes = workedExample();
  blankNotes.verificationNotes = "   ";
  EXPECT_EQ(P::similarityKey(blankNotes), P::similarityKey(workedExample()));
  KivoReplayRunSummary notRecommendation = workedExample();
  notRecommendation.isRecommendationOnly = false;
  // The flag is unset in the worked example, and an explicit false gives the same "action" part.
  EXPECT_EQ(P::similarityKey(notRecommendation), P::similarityKey(workedExample()));
  KivoReplayRunSummary recommendation = workedExample();
  recommendation.isRecommendationOnly = true;
  EXPECT_NE(P::similarityKey(recommendation).find("14:recommendation"), std::string::npos);

  KivoReplayRunSummary recased = workedExample();
  recased.title = "FIX BUILD";
  EXPECT_EQ(P::similarityKey(recased), P::similarityKey(workedExample()));
  // Letter case is folded in the title alone; in the response summary it still tells two receipts
  // apart.
  KivoReplayRunSummary shouted = workedExample();
  shouted.finalResponseSummary = "DONE";
  EXPECT_NE(P::similarityKey(shouted), P::similarityKey(workedExample()));

  // Lengths count UTF-8 bytes; the title lower-cases beyond ASCII (capital sharp-free: "É" to "é").
  KivoReplayRunSummary accented = minimalSummary();
  accented.title = "\u00C9t\u00E9";
  accented.finalResponseSummary = " \U0001F600 ";
  accented.verificationNotes = "\u00E9";
  const std::string key = P::similarityKey(accented);
  // "ét" plus "é" is 2 + 1 + 2 = 5 bytes, and the emoji is 4 once its blanks are trimmed. The
  // escapes take exactly four or eight hex digits, so the 3 and the 2 right after them are the
  // next parts' lengths.
  EXPECT_TRUE(key.starts_with("5:\u00E9t\u00E93:cli7:success6:action0:0:4:\U0001F6002:\u00E9")) << key;

  KivoReplayRunSummary nothing = minimalSummary();
  // Six "0:" stand for the absent verification status and strength, response summary, notes,
  // failure cause and next action.
  EXPECT_EQ(P::similarityKey(nothing), "9:fix build3:cli7:success6:action0:0:0:0:0:0:1:0");
}

std::vector<std::string> ids(const std::vector<KivoReplayRunSummary>& runs) {
  std::vector<std::string> out;
  for (const auto& run : runs) out.push_back(run.id);
  return out;
}

TEST(KivoWorkReceiptProjectionListing, DeduplicatesFirstWins) {
  EXPECT_TRUE(P::deduplicatedWorkReceipts({}).empty());
  EXPECT_TRUE(P::deduplicatedWorkReceipts(
                  {minimalSummary("a", KivoReplayRunMode::chat), minimalSummary("b", KivoReplayRunMode::chat)})
                  .empty());

  KivoReplayRunSummary first = minimalSummary("r");
  first.title = "first";
  KivoReplayRunSummary second = minimalSummary("r", KivoReplayRunMode::rarova);
  second.title = "second";
  const auto once = P::deduplicatedWorkReceipts({first, second, minimalSummary("r")});
  ASSERT_EQ(once.size(), 1u);
  // Comparing the whole summary shows that the first was kept as it was, with nothing merged in
  // from the later two.
  EXPECT_EQ(once[0], first);

  // Canonically equivalent identifiers are one; letter case and blanks count.
  const auto listed = P::deduplicatedWorkReceipts({minimalSummary("caf\u00E9"), minimalSummary("cafe\u0301"),
                                                   minimalSummary("CAF\u00C9"), minimalSummary(" caf\u00E9"),
                                                   minimalSummary("x", KivoReplayRunMode::chat)});
  // The second identifier shares its NFC form with the first and is dropped. The kept one retains
  // its own spelling, as normalization serves only the comparison.
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"caf\u00E9", "CAF\u00C9", " caf\u00E9"}));
}

TEST(KivoWorkReceiptProjectionListing, ActiveRunComesFirst) {
  KivoReplayRunSummary active = minimalSummary("r1", KivoReplayRunMode::rarova);
  const std::vector<KivoReplayRunSummary> history{minimalSummary("r1"), minimalSummary("r2")};
  const auto listed = P::workReceipts(active, history);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], active);
  EXPECT_EQ(listed[1], history[1]);

  // The chat run shares "r1" with the first history entry, yet that entry stays, because chat runs
  // are dropped before identifiers are claimed.
  const auto chatActive = P::workReceipts(minimalSummary("r1", KivoReplayRunMode::chat), history);
  EXPECT_EQ(chatActive, history);
  EXPECT_EQ(P::workReceipts(std::nullopt, history), history);
  EXPECT_TRUE(P::workReceipts(std::nullopt, {}).empty());
}

}  // namespace
}  // namespace kivo
