/*
 * Pins request routing with sample texts and exact expected answers. The main table follows the
 * rule chain in order, asking recommendation for surface, open flag and reason, then destination
 * for the surface alone. Other tests call two recognisers directly, on texts where one word, a
 * slash or the attached flag tips the answer. The last one covers the JSON form and equality of
 * the result. The tests share only constant strings, so they can run in any order.
 */
#include "KivoProtocol/surfaces/routing_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/json/codec.h"
#include "Support/json/error.h"

namespace kivo {
namespace {

using S = KivoRequestedSurface;
namespace policy = KivoSurfaceRoutingPolicy;

// Rows fill this by position, and the three adjacent bools would still compile if swapped, so keep
// the order attached, active, staged.
struct RuleCase {
  // Appears only in failure output; a number names the rule expected to decide, a phrase names an
  // edge case.
  const char* rule;
  std::string request;
  bool attached;
  bool active;
  bool staged;
  S surface;
  // False beside a tool surface means the tool is named but not opened: "can you look at my
  // screen" expects screen and false, "look at my screen" expects screen and true.
  bool open;
  const char* reason;
};

// Also expected when the text is nothing but a fenced block: the "run it" inside the fence must
// not count as a request.
constexpr const char* kEmpty = "Empty input stays in chat.";
constexpr const char* kStaged =
    "Continue the staged receipt in Work; saved evidence does not select a new tool surface.";
// The last fallback, expected when no rule matches and no work is active.
constexpr const char* kNoRoute = "No bounded external action was requested.";
// The fallback while work is active: it names the work surface but leaves it closed.
constexpr const char* kInProgress = "Work is in progress, but this turn did not ask to open it.";

TEST(KivoSurfaceRoutingPolicy, EachRuleWithItsReason) {
  // Neighbouring rows often differ in one input, to show what decides. Row 1 sets staged and
  // active and still expects chat, so the empty check must come before the staged rule. "what's
  // wrong with main.rb" gets the named-file answer only with a workspace attached; without one it
  // falls through to kNoRoute. "could you open safari" is too soft for rule 17, so with work
  // active it ends at kInProgress. The curly apostrophe in "Don’t" must be recognised as a
  // negation.
  const RuleCase cases[] = {
      {"1", "", false, true, true, S::chat, false, kEmpty},
      {"1 fence only", "```swift\nrun it\n```", true, true, true, S::chat, false, kEmpty},
      {"2", "anything at all", false, false, true, S::work, true, kStaged},
      {"3", "can you edit files?", true, true, false, S::chat, false,
       "General file-editing capability questions answer in Chat without opening the Editor."},
      {"4", "what's the current branch, without changing anything, short status", true, false, false, S::chat, false,
       "Read-only status questions answer from current state."},
      {"5", "explain how you would fix it, but do not run anything", false, false, false, S::chat, false,
       "The request asks for an explanation without running the action under discussion."},
      {"6", "summarize this update: we shipped the beta", false, false, false, S::chat, false,
       "Transform supplied prose directly in Chat."},
      {"7", "make a playable snake game", false, false, false, S::chat, false,
       "A standalone runnable demo can use Chat's isolated preview without a workspace or file access."},
      {"8", "build a calculator in ruby", false, false, false, S::editor, true,
       "Creating a project uses the workspace coding surface and its approval checks."},
      {"9a", "maybe write a ruby script and run it", false, false, false, S::editor, false,
       "The runnable-code request is phrased as a soft question, so keep it in Chat until the user commits to Work."},
      {"9b", "write a ruby script and run it", false, false, false, S::editor, true,
       "The request asks Rilo to create and run code in a scoped workspace, with review before writes or execution."},
      {"10", "what's the current branch", false, false, false, S::work, true,
       "A branch or working-tree check uses the bounded read-only workspace status path."},
      {"11", "why does main.rb crash", true, false, false, S::chat, false,
       "Advice and hypothetical turns stay in chat."},
      {"12", "give me a code example of a loop", false, false, false, S::chat, false,
       "Content examples are answers, not workspace work."},
      {"13", "draw the login flow", false, false, false, S::workpad, true, "The request needs the shared Workpad."},
      {"13 as advice", "how should we brainstorm on the whiteboard", false, false, false, S::workpad, true,
       "The request needs the shared Workpad."},
      {"14", "what's wrong with main.rb", true, false, false, S::chat, false,
       "A read-only question about a named workspace file is answered in chat from the file, not by opening the "
       "Editor."},
      {"14 needs a workspace", "what's wrong with main.rb", false, false, false, S::chat, false, kNoRoute},
      {"15 hint", "review ~/project", false, false, false, S::editor, true, "The request needs the Work editor."},
      {"15 path", "review ~/notes", false, false, false, S::editor, true, "The request needs the Work editor."},
      {"15 diff", "show the diff", false, false, false, S::editor, true, "The request needs the Work editor."},
      {"15 attached repo", "fix this repo", true, false, false, S::editor, true, "The request needs the Work editor."},
      {"15 repo unattached", "fix this repo", false, false, false, S::chat, false, kNoRoute},
      {"16a", "can you look at my screen", false, false, false, S::screen, false,
       "Screen context is useful, but Rilo should confirm before opening it."},
      {"16b", "look at my screen", false, false, false, S::screen, true,
       "The request needs screen context before Rilo recommends action."},
      {"17a", "could you click the save button", false, false, false, S::work, false,
       "The request sounds actionable but still needs user confirmation before opening Work."},
      {"17b", "open safari", false, false, false, S::work, true,
       "The request needs Work controls, approval, verification, or receipts."},
      {"18", "hello there", false, true, false, S::work, false, kInProgress},
      {"19", "hello there", false, false, false, S::chat, false, kNoRoute},
      // Edge cases.
      {"soft run", "can you write a ruby script and run it", false, false, false, S::chat, false, kNoRoute},
      {"soft open", "could you open safari", false, true, false, S::work, false, kInProgress},
      {"not a workpad", "draw conclusions from this", false, false, false, S::chat, false, kNoRoute},
      {"division", "read 10 /2", false, false, false, S::chat, false, kNoRoute},
      {"path", "review /etc/hosts", false, false, false, S::editor, true, "The request needs the Work editor."},
      {"typographic apostrophe", "Don\u2019t run it, just explain", false, false, false, S::chat, false,
       "The request asks for an explanation without running the action under discussion."},
  };
  for (const auto& c : cases) {
    const KivoSurfaceRoutingRecommendation r = policy::recommendation(c.request, c.attached, c.active, c.staged);
    // Compares the whole struct, so a changed word in a reason fails the row. EXPECT lets the
    // remaining rows run, and the label tells which one failed.
    EXPECT_EQ(r, (KivoSurfaceRoutingRecommendation{c.surface, c.open, c.reason})) << "rule " << c.rule;
    // destination has no staged parameter, so staged rows cannot be compared: row 2 expects work
    // purely because of that flag.
    if (!c.staged) {
      EXPECT_EQ(policy::destination(c.request, c.attached, c.active), c.surface) << "rule " << c.rule;
    }
  }
}

TEST(KivoSurfaceRoutingPolicy, DestinationNeverTakesTheStagedReceiptRule) {
  // The same text and flags give chat here and work below; only the staged flag differs.
  EXPECT_EQ(policy::destination("hello there", false, false), S::chat);
  EXPECT_EQ(policy::recommendation("hello there", false, false, true).surface, S::work);
}

TEST(KivoSurfaceRoutingPolicy, EditorRequestTakesTheAttachedFlag) {
  EXPECT_TRUE(policy::isEditorRequest("inspect this repo", true));
  // Fails only if the editor recogniser accepts this text while the inspection recogniser refuses
  // it; without a workspace, acceptance has to come from the inspection wording.
  EXPECT_FALSE(policy::isEditorRequest("inspect this repo please", false) &&
               !policy::isWorkspaceInspectionRequest("inspect this repo please"));
  // "this project" counts only when a workspace is attached, as the next line shows with the same
  // text.
  EXPECT_FALSE(policy::isEditorRequest("fix this project", false));
  EXPECT_TRUE(policy::isEditorRequest("fix this project", true));
  // "diff" matches as a whole word: a full stop may follow it, but the plural below is refused.
  // Neither this nor the compile error needs a workspace.
  EXPECT_TRUE(policy::isEditorRequest("see the diff.", false));
  EXPECT_FALSE(policy::isEditorRequest("see the diffs", false));
  EXPECT_TRUE(policy::isEditorRequest("a swift compile error", false));
}

TEST(KivoSurfaceRoutingPolicy, PathLikeTokens) {
  // A slash after a number and before another is division, so "10 /2" is no path, with or without
  // parentheses. Changing either side makes it one: "10 /etc" and "x /2" both match. A lone slash
  // does not count, while a quoted "~/a" does.
  const std::pair<const char*, bool> cases[] = {
      {"review /etc/hosts", true}, {"summarize ./notes", true}, {"read 10 /2", false},
      {"read (4+4) /(2)", false},  {"read 10 / 2", false},      {"read 10 /etc", true},
      {"read x /2", true},         {"read \"~/a\"", true},      {"read notes", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(policy::isWorkspaceInspectionRequest(text), expected) << text;
}

TEST(KivoSurfaceRoutingRecommendationCoding, RoundTripsAndNeedsEveryKey) {
  const KivoSurfaceRoutingRecommendation r{S::workpad, true, "The request needs the shared Workpad."};
  EXPECT_TRUE(r.opensPreferredWorkTool());
  // The work surface is not a preferred work tool even when it opens; the screen is one, but not
  // while its open flag is false.
  EXPECT_FALSE((KivoSurfaceRoutingRecommendation{S::work, true, "x"}.opensPreferredWorkTool()));
  EXPECT_FALSE((KivoSurfaceRoutingRecommendation{S::screen, false, "x"}.opensPreferredWorkTool()));
  EXPECT_EQ(support::json::decode<KivoSurfaceRoutingRecommendation>(support::json::encode(r)), r);
  // The first three texts each lack one key, which must throw although the struct has default
  // values. The fourth has every key but spells the surface "Chat", so enum names are
  // case-sensitive.
  for (const char* json : {R"({"shouldOpenSurface":true,"reason":"r"})", R"({"surface":"chat","reason":"r"})",
                           R"({"surface":"chat","shouldOpenSurface":true})",
                           R"({"surface":"Chat","shouldOpenSurface":true,"reason":"r"})"}) {
    EXPECT_THROW((void)support::json::decode<KivoSurfaceRoutingRecommendation>(json), support::json::DecodingError)
        << json;
  }
  // Texts compare byte for byte: a decomposed accent is another reason.
  EXPECT_NE((KivoSurfaceRoutingRecommendation{S::chat, false, "caf\u00e9"}),
            (KivoSurfaceRoutingRecommendation{S::chat, false, "cafe\u0301"}));
}

}  // namespace
}  // namespace kivo
