/*
 * Pins the wording of the text helpers in presentation_text.h by comparing their results with
 * literal strings, so a change of copy has to be made here as well. The tests share no fixture or
 * data, and the larger ones walk a table of inputs with the expected text beside it. Most rows
 * probe the edges: blank input, surrounding white space, letter case, and near misses that must
 * come back unchanged. The locale test alone changes process-wide state, and it puts the earlier
 * locale back when it is done.
 */
#include "KivoProtocol/surfaces/presentation_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

namespace text = KivoPresentationText;
using Opt = std::optional<std::string>;

TEST(KivoPresentationText, Utilities) {
  testing::expectRawValues<text::ReceiptStorySection>({"Outcome", "What changed", "Verification", "Next safe step"});
  // Absent, empty and blank-only input all give nullopt, so a caller has one case to test for
  // "nothing to show". Other text loses the white space at both ends.
  EXPECT_EQ(text::clean(std::nullopt), std::nullopt);
  EXPECT_EQ(text::clean(""), std::nullopt);
  EXPECT_EQ(text::clean(" \n "), std::nullopt);
  EXPECT_EQ(text::clean(" x \n"), "x");
  EXPECT_EQ(text::shortID("01234567-89AB-CDEF-0123-456789ABCDEF"), "01234567");
  EXPECT_EQ(text::shortID("abcde"), "abcde");
  // shortID counts characters from the very start and does not trim: the two leading blanks take
  // two of the eight places, which leaves "abcdef".
  EXPECT_EQ(text::shortID("  abcdefgh"), "  abcdef");
  // A letter with its combining accent counts as one character. Eight such pairs take 24 bytes in
  // UTF-8 and are kept whole; cutting at eight bytes or eight code points would lose most of them.
  EXPECT_EQ(text::shortID("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301x"),
            "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301");
  // Parts are trimmed before the empty ones are dropped, so " " leaves no stray separator and " a
  // " joins as "a". When no part survives, the result is nullopt, not an empty string.
  EXPECT_EQ(text::joinNonEmpty({std::nullopt, " ", " a ", "b"}, " \u2022 "), "a \u2022 b");
  EXPECT_EQ(text::joinNonEmpty({std::nullopt, "  "}, " \u2022 "), std::nullopt);
  // The name lookup is exact. Lower-case "kivo" and " Kivo" with a leading blank are not
  // recognised and come back as they were, blank included.
  const std::pair<const char*, const char*> actors[] = {
      {"Kivo", "Rilo"}, {"Korvane", "Wrenholt"}, {"KivoHub", "Wrenholt Pocket"}, {"kivo", "kivo"}, {" Kivo", " Kivo"}};
  for (const auto& [actor, name] : actors) EXPECT_EQ(text::actorDisplayName(actor), name);
}

TEST(KivoPresentationText, ReceiptValues) {
  EXPECT_EQ(text::receiptOutcomeValue(KivoReplayRunStatus::cancelled), "Cancelled");
  EXPECT_EQ(text::receiptOutcomeValue(KivoReplayRunStatus::success), "Success");
  // A missing status and an unavailable one read the same; pending has wording of its own.
  EXPECT_EQ(text::receiptVerificationValue(std::nullopt), "Verification not run");
  EXPECT_EQ(text::receiptVerificationValue(KivoReplayVerificationStatus::unavailable), "Verification not run");
  EXPECT_EQ(text::receiptVerificationValue(KivoReplayVerificationStatus::pending), "Checking");
  EXPECT_EQ(text::receiptVerificationValue(KivoReplayVerificationStatus::passed), "Verified");
  EXPECT_EQ(text::receiptVerificationValue(KivoReplayVerificationStatus::failed), "Verification failed");
  // These pairs must stay equal, so a change of wording in one constant has to reach the other.
  EXPECT_EQ(text::receiptSavedInHistory, text::receiptSavedInReceipts);
  EXPECT_EQ(text::reviewReadyInHistory, text::reviewReadyInReceipts);
}

TEST(KivoPresentationText, ReceiptLinksAndCommands) {
  // The id is trimmed, then percent-encoded as a query value. "&", "#", "%", "+" and a blank are
  // escaped because they would end or alter the value, while "/", "?" and "=" may stand in a query
  // and stay. Escapes work on UTF-8 bytes: U+00E9 becomes %C3%A9. A blank id still gives a link,
  // with an empty receipt value.
  const std::pair<const char*, const char*> links[] = {
      {" run-1 ", "kivohub://open?section=runs&receipt=run-1"},
      {"01234567-89AB-CDEF-0123-456789ABCDEF",
       "kivohub://open?section=runs&receipt=01234567-89AB-CDEF-0123-456789ABCDEF"},
      {" a&b ", "kivohub://open?section=runs&receipt=a%26b"},
      {"a#b%c+d e", "kivohub://open?section=runs&receipt=a%23b%25c%2Bd%20e"},
      {"r\u00e9\x01", "kivohub://open?section=runs&receipt=r%C3%A9%01"},
      {"a/b?c=d", "kivohub://open?section=runs&receipt=a/b?c=d"},
      {"   ", "kivohub://open?section=runs&receipt="},
  };
  for (const auto& [id, url] : links) EXPECT_EQ(text::receiptDeepLinkURL(id), url) << id;
  // The command trims the id but does not percent-encode it, unlike the link above.
  EXPECT_EQ(text::receiptContinueCommand(" a&b "), "kivo receipt continue a&b");
  // Only the two ends of the prompt are fixed here, so its middle can be reworded without touching
  // this test.
  EXPECT_TRUE(text::findNextMoveComposerPrompt().starts_with("Find the one obvious next step."));
  EXPECT_TRUE(text::findNextMoveComposerPrompt().ends_with("what receipt would be saved if I approve."));
}

TEST(KivoPresentationText, Approvals) {
  // A blank device name falls back to "Wrenholt Pocket"; otherwise the trimmed name is used.
  EXPECT_EQ(text::kivoHubApprovalResolvedToast(false, " "),
            "Denied from Wrenholt Pocket. The Mac-side action stayed unchanged.");
  EXPECT_EQ(text::kivoHubApprovalResolvedToast(true, " Ana's phone "),
            "Approved from Ana's phone. Rilo is continuing on your Mac.");
  // Exactly one approval gets the singular, without a number. Zero, larger and negative counts
  // take the plural with the number as given.
  EXPECT_EQ(text::kivoHubApprovalNotificationTitle(1), "Approval needed on your Mac");
  EXPECT_EQ(text::kivoHubApprovalNotificationTitle(0), "0 approvals needed on your Mac");
  EXPECT_EQ(text::kivoHubApprovalNotificationTitle(2), "2 approvals needed on your Mac");
  EXPECT_EQ(text::kivoHubApprovalNotificationTitle(-1), "-1 approvals needed on your Mac");

  struct Case {
    const char* action;
    std::optional<std::string> safeScope;
    const char* body;
  };
  // The trimmed action is the body unless it is blank, when the title takes its place untrimmed.
  // That is why the third row has two blanks before the bullet: one ends the stored title, one
  // belongs to the separator. The scope is trimmed, and a blank scope adds no separator.
  const Case bodies[] = {
      {" Delete cache ", std::nullopt, "Delete cache"},
      {" \n", std::nullopt, " Title as stored "},
      {"", std::string(" src/ "), " Title as stored  \u2022 src/"},
      {"Run tests", std::string(" "), "Run tests"},
      {"Run tests", std::string("repo"), "Run tests \u2022 repo"},
  };
  for (const Case& c : bodies) {
    KivoPlatformApprovalSummary approval;
    approval.title = " Title as stored ";
    approval.action = c.action;
    approval.safeScope = c.safeScope;
    EXPECT_EQ(text::kivoHubApprovalNotificationBody(approval), c.body) << c.action;
  }
}

TEST(KivoPresentationText, PreferenceLines) {
  // A blank key or value gives no line. The special keys match in either letter case, and other
  // keys are split into lower-case words: " a__b2C " is trimmed, its two underscores become one
  // blank and the capital after the digit starts a word, giving "a b2 c", while the run of
  // capitals in "theme_MODE" stays one word. An intensity that parses as a number to its last
  // character is shown with two decimals, hexadecimal and exponent forms included; "0.5x" has a
  // character left over and gets the "setting" wording.
  const std::tuple<const char*, const char*, Opt> cases[] = {
      {" ", "x", std::nullopt},
      {"voiceSpeed", " \n", std::nullopt},
      {"AGENT_LAYER_MODE", "deep", "Rilo planning mode: Deep."},
      {"agent_layer_mode", "deep THINK", "Rilo planning mode: Deep Think."},
      {"animation_intensity", "0.5", "Rilo motion intensity: 0.50."},
      {"animation_intensity", "0x1p-1", "Rilo motion intensity: 0.50."},
      {"animation_intensity", "1e0", "Rilo motion intensity: 1.00."},
      {"animation_intensity", "inf", "Rilo motion intensity: inf."},
      {"animation_intensity", "high", "Rilo motion setting: high."},
      {"animation_intensity", "0.5x", "Rilo motion setting: 0.5x."},
      {"ondevice_runtime_preference", "local-first", "On-device runtime: Local First."},
      {"voiceSpeed", "fast", "Saved voice speed preference: fast."},
      {"ui.theme_MODE", "dark", "Saved ui theme mode preference: dark."},
      {" a__b2C ", " v ", "Saved a b2 c preference: v."},
  };
  for (const auto& [key, value, expected] : cases) {
    EXPECT_EQ(text::releaseFacingPreferenceLine(key, value), expected) << key << " = " << value;
  }
}

TEST(KivoPresentationText, NumbersIgnoreTheProcessLocale) {
  // A null locale only asks for the current one. The answer is copied into a string because a
  // later setlocale call may overwrite the buffer it points to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // The French locale is tried only when the German one is not installed, and the test is skipped
  // only when both fail. At that point neither call has changed the locale.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  // Under a comma locale, locale-aware formatting would print "0,50" here, and locale-aware
  // parsing would accept "0,5" on the next line as a number.
  EXPECT_EQ(text::releaseFacingPreferenceLine("animation_intensity", "0.5"), "Rilo motion intensity: 0.50.");
  EXPECT_EQ(text::releaseFacingPreferenceLine("animation_intensity", "0,5"), "Rilo motion setting: 0,5.");
  // A failed EXPECT does not leave the function, so the restore still runs and later tests in the
  // process keep their locale.
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(KivoPresentationText, RouteAndContinuationWording) {
  // Labels are trimmed, and old names are replaced inside longer labels too, as in "Wrenholt
  // Rarova". The separator, "/" or ">", is kept. "Safety" is replaced only as the whole label, so
  // "Safety first" stays.
  const std::pair<const char*, const char*> labels[] = {
      {" local_coding ", "Coding local model"},
      {"Open History", "Open Receipts"},
      {"History attached", "Receipt attached"},
      {"Rarova", "Workbench"},
      {"Wrenholt Rarova", "Wrenholt Workbench"},
      {"Control / Permissions", "System / Access & Safety"},
      {"Control > Access & Permissions", "System > Access & Safety"},
      {"Safety", "System / Access & Safety"},
      {"Safety first", "Safety first"},
  };
  for (const auto& [label, expected] : labels) EXPECT_EQ(text::releaseFacingRouteLabel(label), expected) << label;
  // In a sentence the wording around the name decides the result. "Keep going in" with a Control
  // path shortens to "Continue in System", and "Open Safety to finish" names just System, while
  // "Rilo opened Safety" gets the full path.
  const std::pair<const char*, const char*> continuations[] = {
      {"Keep going in Control / Access & Safety", "Continue in System"},
      {"Keep going in Control / Permissions", "Continue in System"},
      {"Open Safety to finish", "Open System to finish"},
      {"Open Control / Permissions", "Open System / Access & Safety"},
      {"Rilo opened Safety", "Rilo opened System / Access & Safety"},
  };
  for (const auto& [input, expected] : continuations) {
    EXPECT_EQ(text::releaseFacingContinuation(input), expected) << input;
  }
}

TEST(KivoPresentationText, ScreenUnderstanding) {
  EXPECT_EQ(text::screenUnderstandingScoreLine(std::nullopt), std::nullopt);
  EXPECT_EQ(text::screenUnderstandingScoreLine(73), "73% understanding");
  // Scores are clamped to 0 through 100, so 140 shows as 100 and -5 as 0; an absent score gives no
  // line.
  EXPECT_EQ(text::screenUnderstandingScoreLine(140), "100% understanding");
  EXPECT_EQ(text::screenUnderstandingScoreLine(-5), "0% understanding");
}

TEST(KivoPresentationText, WorkspaceConstantsAndBranches) {
  EXPECT_EQ(text::unattachedWorkspaceLabel, "Start area \u2022 no folder attached");
  EXPECT_EQ(text::controlConsoleMissingWorkspaceCopy.workspaceActionTitle, "Attach a folder");
  EXPECT_EQ(text::branchLabel(" main "), "main");
  // These placeholder names count as no branch whatever their letter case, and so does blank text.
  for (const char* none : {"UNKNOWN", "no active branch", "Unknown Branch", "  "}) {
    EXPECT_EQ(text::branchLabel(none), "No git branch") << none;
  }
}

TEST(KivoPresentationText, ReplayWorkLine) {
  KivoReplayRunSummary run;
  EXPECT_EQ(text::replayWorkLine(run), std::nullopt);
  // The id is trimmed before it is shortened. shortID does not trim, so otherwise the leading
  // blank would use up one of the eight characters. The blank job id drops out together with its
  // "Job" label.
  run.taskID = " 0123456789abcdef ";
  run.jobID = "  ";
  EXPECT_EQ(text::replayWorkLine(run), "Task 01234567");
  run.jobID = "job-42";
  EXPECT_EQ(text::replayWorkLine(run), "Task 01234567 \u2022 Job job-42");
  run.taskID = std::nullopt;
  EXPECT_EQ(text::replayWorkLine(run), "Job job-42");
}

TEST(KivoPresentationText, Presence) {
  // A phase that is not blank wins over the behavior; the " " row shows a blank one giving way to
  // it. Known names are recognised across camel case, capitals and underscores, and an unknown
  // behavior is shown with its words capitalised.
  const std::tuple<Opt, Opt, std::string> labels[] = {
      {"computerControl", std::nullopt, "Computer control"},
      {std::nullopt, "thinking", "Planning"},
      {"Deploying", std::nullopt, "Deploying"},
      {" ", "IDLE", "Ready"},
      {std::nullopt, "dancing wildly", "Dancing Wildly"},
      {"receipt_saved", "busy", "Receipt saved"},
  };
  for (const auto& [phase, behavior, expected] : labels) {
    // The parameter must stay a reference. The view points into the string held by the table, and
    // with a copy it would point into a string already destroyed.
    const auto view = [](const Opt& o) { return o ? std::optional<std::string_view>(*o) : std::nullopt; };
    EXPECT_EQ(text::presenceSystemPhaseLabel(view(phase), view(behavior)), expected);
  }
  EXPECT_EQ(text::presencePhaseSpriteScale(std::nullopt, "Sleeping"), 0.97);
  EXPECT_EQ(text::presencePhaseSpriteScale(std::nullopt, "waiting_for_approval"), 1.01);
  EXPECT_EQ(text::presencePhaseSpriteScale(std::nullopt, "reacting"), 1.04);
  EXPECT_EQ(text::presencePhaseSpriteScale(std::nullopt, std::nullopt), 1.0);
  // The phase decides when both are given: "receipt-saved" yields 1.03 although "sleeping" alone
  // yields 0.97. An unknown phase gives the neutral 1.0. The doubles are compared exactly, so a
  // scale reached by arithmetic could fail through rounding.
  EXPECT_EQ(text::presencePhaseSpriteScale("receipt-saved", "sleeping"), 1.03);
  EXPECT_EQ(text::presencePhaseSpriteScale("Quiet", "busy"), 0.97);
  EXPECT_EQ(text::presencePhaseSpriteScale("deploying", "busy"), 1.0);
}

}  // namespace
}  // namespace kivo
