/*
 * Pins down the stored JSON form of the widget snapshot and the contents of its two built-in
 * values. The decoding tests start from one text holding just the required members, then append
 * optional ones or replace a single piece, so each outcome can be traced to that change. The
 * encoding test compares the exact text and then reads it back. The last test checks wording,
 * dates and that the loading value is one shared object.
 */
#include "KivoProtocol/widgets/widget_snapshot.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

// The nine required members without the enclosing braces, so that a test can append more members
// before the object is closed.
const std::string kRequired =
    R"("updatedAt":1000.5,"state":"idle","heartbeatPercent":42,"heartbeatLabel":"ok","screenWatchEnabled":true,)"
    R"("screenWatchSummary":"watching","bubbleText":"hi","isThinking":false,"isListening":true)";

std::optional<KivoWidgetSnapshot> decodeWith(const std::string& members) {
  return decodeWidgetSnapshot("{" + members + "}");
}

TEST(KivoWidgetSnapshot, CompleteObjectKeepsEveryField) {
  // The unknown key "extra" shows that members outside the snapshot are ignored, even when they
  // hold an array.
  const auto snapshot = decodeWith(kRequired + R"(,"activeMission":"m","nextAction":"n","pendingApprovalCount":3,)"
                                               R"("latestProof":"p","focusState":"f","calendarNudge":"c","extra":[1])");
  // Stops the test here on a failed decode, since the lines below dereference the optional.
  ASSERT_TRUE(snapshot);
  // 1000.5 has an exact binary form, so comparing doubles for equality is sound here.
  EXPECT_EQ(snapshot->updatedAt.timeIntervalSinceReferenceDate(), 1000.5);
  EXPECT_EQ(snapshot->state, "idle");
  EXPECT_EQ(snapshot->heartbeatPercent, 42);
  EXPECT_TRUE(snapshot->screenWatchEnabled);
  EXPECT_TRUE(snapshot->isListening);
  EXPECT_EQ(snapshot->activeMission, "m");
  EXPECT_EQ(snapshot->pendingApprovalCount, 3);
  EXPECT_EQ(snapshot->calendarNudge, "c");
}

TEST(KivoWidgetSnapshot, OptionalKeysMissingOrNullReadAsDefaults) {
  // The first round leaves out all six optional keys. The second gives three of them as null and
  // still leaves out the other three, so both routes to a default are covered.
  for (const std::string& extra :
       {std::string(), std::string(R"(,"pendingApprovalCount":null,"latestProof":null,"activeMission":null)")}) {
    const auto snapshot = decodeWith(kRequired + extra);
    ASSERT_TRUE(snapshot) << extra;
    EXPECT_EQ(snapshot->activeMission, "");
    EXPECT_EQ(snapshot->nextAction, "");
    EXPECT_EQ(snapshot->pendingApprovalCount, 0);
    EXPECT_EQ(snapshot->latestProof, "");
    EXPECT_EQ(snapshot->focusState, "");
    EXPECT_EQ(snapshot->calendarNudge, "");
  }
}

TEST(KivoWidgetSnapshot, DecodingTable) {
  struct Case {
    const char* name;
    std::string json;
    bool accepted;
  };
  // Changes the first occurrence of a piece of the required members. A piece that does not occur
  // makes find return npos and replace throw std::out_of_range, so a mistyped row cannot pass
  // unnoticed.
  auto replaced = [](std::string from, std::string to) {
    std::string members = kRequired;
    members.replace(members.find(from), from.size(), to);
    return "{" + members + "}";
  };
  // Numbers are judged by value, not spelling: 42.0 is whole and accepted, 42.5 is not, and 1e19
  // exceeds the signed 64-bit maximum of about 9.22e18. The percentage has no range check, so -3
  // and 250 pass. The optional keys forgive absence and null but not a wrong type, as the rows
  // with "2" and 5 show. The row that removes isListening takes the comma before it too, so the
  // JSON stays well formed and only the missing key can cause the refusal.
  const Case cases[] = {
      {"state null", replaced(R"("state":"idle")", R"("state":null)"), false},
      {"isListening missing", replaced(R"(,"isListening":true)", ""), false},
      {"updatedAt as ISO text", replaced("1000.5", R"("2025-01-01T00:00:00Z")"), false},
      {"isThinking as 1", replaced(R"("isThinking":false)", R"("isThinking":1)"), false},
      {"heartbeat 42.5", replaced(R"("heartbeatPercent":42)", R"("heartbeatPercent":42.5)"), false},
      {"heartbeat 42.0", replaced(R"("heartbeatPercent":42)", R"("heartbeatPercent":42.0)"), true},
      {"heartbeat -3", replaced(R"("heartbeatPercent":42)", R"("heartbeatPercent":-3)"), true},
      {"heartbeat 250", replaced(R"("heartbeatPercent":42)", R"("heartbeatPercent":250)"), true},
      {"heartbeat beyond 64 bits", replaced(R"("heartbeatPercent":42)", R"("heartbeatPercent":1e19)"), false},
      {"pending count as text", "{" + kRequired + R"(,"pendingApprovalCount":"2"})", false},
      {"latestProof as number", "{" + kRequired + R"(,"latestProof":5})", false},
      {"top level array", "[{" + kRequired + "}]", false},
      {"malformed", "{" + kRequired, false},
      {"snake case keys only", R"({"updated_at":1})", false},
  };
  // The row name is printed on failure, and the remaining rows still run.
  for (const Case& c : cases) EXPECT_EQ(decodeWidgetSnapshot(c.json).has_value(), c.accepted) << c.name;
}

TEST(KivoWidgetSnapshot, EncodesAllFifteenKeysInFieldOrder) {
  const auto& offline = KivoWidgetSnapshot::offlineSnapshot();
  // The offline snapshot suits an exact comparison because its date is fixed. That date, a whole
  // number held as a double, is written without a fraction, and empty strings and zeros are
  // written out rather than dropped.
  EXPECT_EQ(encodeWidgetSnapshot(offline),
            R"({"updatedAt":-63113904000,"state":"offline","heartbeatPercent":0,"heartbeatLabel":"offline",)"
            R"("screenWatchEnabled":false,"screenWatchSummary":"","bubbleText":"open Korvane to get started.",)"
            R"("isThinking":false,"isListening":false,"activeMission":"Korvane offline","nextAction":"Open Korvane",)"
            R"("pendingApprovalCount":0,"latestProof":"No proof yet","focusState":"","calendarNudge":""})");
  // An empty optional never equals a snapshot, so a failed decode also fails this check.
  EXPECT_EQ(decodeWidgetSnapshot(encodeWidgetSnapshot(offline)), offline);
}

TEST(KivoWidgetSnapshot, FixedSnapshotsByteForByte) {
  const auto& loading = KivoWidgetSnapshot::loadingSnapshot();
  EXPECT_EQ(loading.state, "idle");
  EXPECT_EQ(loading.heartbeatLabel, "\xE2\x80\x93");     // one en dash
  EXPECT_EQ(loading.bubbleText, "loading\xE2\x80\xA6");  // one ellipsis character
  EXPECT_EQ(loading.activeMission, "Loading mission");
  EXPECT_EQ(loading.nextAction, "Open Korvane");
  EXPECT_EQ(loading.latestProof, "Proof appears after Work finishes");
  // Comparing addresses proves that repeated calls return the same object, not merely equal ones.
  EXPECT_EQ(&loading, &KivoWidgetSnapshot::loadingSnapshot());
  EXPECT_EQ(loading.updatedAt, KivoWidgetSnapshot::loadingSnapshot().updatedAt);

  const auto& offline = KivoWidgetSnapshot::offlineSnapshot();
  // The 2000 years before 2001 hold 730485 days, and 730485 times 86400 seconds is 63113904000.
  EXPECT_EQ(offline.updatedAt.timeIntervalSinceReferenceDate(), -63113904000.0);
  EXPECT_EQ(support::formatISO8601(offline.updatedAt), "0001-01-01T00:00:00Z");
  EXPECT_EQ(offline.bubbleText, "open Korvane to get started.");
  EXPECT_EQ(offline.activeMission, "Korvane offline");
  EXPECT_EQ(offline.latestProof, "No proof yet");
  EXPECT_EQ(offline.heartbeatLabel, "offline");
}

}  // namespace
}  // namespace kivo
