/*
 * Checks the texts and colours derived from a snapshot with a table of cases, then the figure's
 * badge by searching the text dump of the tile. The snapshots are built in memory, so neither the
 * loader nor the provider is involved.
 */
#include "Pellory/desktop_widget.h"

#include <gtest/gtest.h>

#include "Platform/widgets/view_dump.h"

namespace pellory {
namespace {

namespace w = platform::widgets;
using kivo::KivoWidgetSnapshot;

// Colours are compared through the dump of a filled circle, so a mismatch is reported as readable
// text.
std::string colour(const w::Color& c) { return w::dumpView(w::shape(w::Shape::circle()).filled(c), {}); }

// Each row changes a base snapshot and lists the expected result of all seven functions, so a side
// effect on an unrelated value also fails.
TEST(DesktopWidget, DerivedValuesTable) {
  struct Case {
    const char* name;
    std::function<void(KivoWidgetSnapshot&)> change;
    std::string headline, detail, pill;
    w::Color dot, body;
    std::string word, heartbeat;
  };
  using N = w::Color::Name;
  // Offline texts with an idle state: the dot isn't grey by default, and rows that leave the
  // mission alone still expect "Korvane offline".
  const auto base = [] {
    KivoWidgetSnapshot s = KivoWidgetSnapshot::offlineSnapshot();
    s.state = "idle";
    return s;
  };
  // The first two rows replace the base entirely; the others change single fields.
  const Case cases[] = {
      {"offline snapshot", [](KivoWidgetSnapshot& s) { s = KivoWidgetSnapshot::offlineSnapshot(); }, "Korvane offline",
       "Proof: No proof yet", "proof ready", w::Color::named(N::gray), w::Color::named(N::blue, 0.7), "Offline", "0%"},
      {"loading snapshot", [](KivoWidgetSnapshot& s) { s = KivoWidgetSnapshot::loadingSnapshot(); }, "Loading mission",
       "Proof: Proof appears after Work finishes", "proof ready", w::Color::named(N::green),
       w::Color::named(N::green, 0.7), "Idle", "0%"},
      {"one approval, no next action",
       [](KivoWidgetSnapshot& s) {
         s.pendingApprovalCount = 1;
         s.nextAction = "";
       },
       "Korvane offline", "Approval waiting in Work.", "1 approval", w::Color::named(N::green),
       w::Color::named(N::green, 0.7), "Idle", "0%"},
      {"three approvals with next action", [](KivoWidgetSnapshot& s) { s.pendingApprovalCount = 3; }, "Korvane offline",
       "Open Korvane", "3 approval", w::Color::named(N::green), w::Color::named(N::green, 0.7), "Idle", "0%"},
      {"negative count, nudge, focus",
       [](KivoWidgetSnapshot& s) {
         // Negative counts must act like zero. The proof is cleared because it would otherwise win
         // over the nudge.
         s.pendingApprovalCount = -1;
         s.latestProof = "";
         s.calendarNudge = "Standup in 5";
         s.focusState = "Deep focus";
       },
       "Korvane offline", "Standup in 5", "Deep focus", w::Color::named(N::green), w::Color::named(N::green, 0.7),
       "Idle", "0%"},
      {"nothing but next action, bubble headline",
       [](KivoWidgetSnapshot& s) {
         // Removes the first choice for both headline and detail to reach the fallbacks behind
         // them.
         s.latestProof = "";
         s.activeMission = "";
       },
       "open Korvane to get started.", "Open Korvane", "proof ready", w::Color::named(N::green),
       w::Color::named(N::green, 0.7), "Idle", "0%"},
      {"all headline sources empty",
       [](KivoWidgetSnapshot& s) {
         // With no source left, the headline and detail are empty, while the pill keeps its fixed
         // text.
         s.activeMission = "";
         s.bubbleText = "";
         s.screenWatchSummary = "";
         s.nextAction = "";
         s.latestProof = "";
       },
       "", "", "proof ready", w::Color::named(N::green), w::Color::named(N::green, 0.7), "Idle", "0%"},
      {"listening and thinking",
       [](KivoWidgetSnapshot& s) {
         // With both flags set, listening must decide both colours.
         s.isListening = true;
         s.isThinking = true;
       },
       "Korvane offline", "Proof: No proof yet", "proof ready", w::Color::named(N::cyan),
       w::Color::named(N::cyan, 0.85), "Idle", "0%"},
      {"offline and thinking",
       [](KivoWidgetSnapshot& s) {
         // Pins the differing priorities: the state decides the dot, the flag decides the body.
         s.state = "offline";
         s.isThinking = true;
       },
       "Korvane offline", "Proof: No proof yet", "proof ready", w::Color::named(N::gray),
       w::Color::named(N::yellow, 0.82), "Offline", "0%"},
      {"Speaking with a capital", [](KivoWidgetSnapshot& s) { s.state = "Speaking"; }, "Korvane offline",
       "Proof: No proof yet", "proof ready", w::Color::named(N::green), w::Color::named(N::blue, 0.7), "Speaking",
       "0%"},
      {"speaking", [](KivoWidgetSnapshot& s) { s.state = "speaking"; }, "Korvane offline", "Proof: No proof yet",
       "proof ready", w::Color::named(N::green), w::Color::named(N::orange, 0.85), "Speaking", "0%"},
      {"two words, negative heartbeat",
       [](KivoWidgetSnapshot& s) {
         // The rest of each word is lowered, too: "WORK" becomes "Work". The unknown state gives a
         // green dot and a blue body.
         s.state = "deep WORK";
         s.heartbeatPercent = -3;
       },
       "Korvane offline", "Proof: No proof yet", "proof ready", w::Color::named(N::green),
       w::Color::named(N::blue, 0.7), "Deep Work", "-3%"},
  };
  for (const Case& c : cases) {
    // A fresh base for each row keeps changes from leaking into the next.
    KivoWidgetSnapshot s = base();
    c.change(s);
    EXPECT_EQ(headlineText(s), c.headline) << c.name;
    EXPECT_EQ(detailText(s), c.detail) << c.name;
    EXPECT_EQ(pillText(s), c.pill) << c.name;
    EXPECT_EQ(colour(statusDotColor(s)), colour(c.dot)) << c.name;
    EXPECT_EQ(colour(figureBodyColor(s)), colour(c.body)) << c.name;
    EXPECT_EQ(statusWord(s), c.word) << c.name;
    EXPECT_EQ(heartbeatText(s), c.heartbeat) << c.name;
  }
}

// The steps build on one snapshot: thinking is still set when listening is added, so the last
// check also proves that listening wins. The searched strings include size, weight and colour, so
// restyling the badge means updating them.
TEST(DesktopWidget, BadgeOnlyWhileListeningOrThinking) {
  KivoWidgetSnapshot s = KivoWidgetSnapshot::offlineSnapshot();
  EXPECT_EQ(w::dumpView(kivoWidgetKivoTile(s), {}).find("Image"), std::string::npos);
  s.isThinking = true;
  EXPECT_NE(w::dumpView(kivoWidgetKivoTile(s), {})
                .find(R"(Image systemName("brain.head.profile") font(system 8 bold) foreground(yellow))"),
            std::string::npos);
  s.isListening = true;
  EXPECT_NE(w::dumpView(kivoWidgetKivoTile(s), {})
                .find(R"(Image systemName("waveform") font(system 8 bold) foreground(cyan))"),
            std::string::npos);
}

}  // namespace
}  // namespace pellory
