/*
 * Turns a request into a recommended surface, whether to open it, and a reason, by running it
 * through an ordered chain of rules in which the first match wins. The early rules ask classifiers
 * about the normalised request; the later ones look only at its actionable clauses. For those, the
 * phrase tables are searched together in one pass that yields one bit per table, and `Clauses`
 * keeps these bits beside the text, so that a rule mostly tests bits and scans the text only where
 * position or word limits matter. The bits mean something only while the `Table` enumerators and
 * `tablesInOrder` keep the same order.
 */
#include "KivoProtocol/surfaces/routing_policy.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "KivoProtocol/surfaces/execution_status.h"
#include "KivoProtocol/surfaces/phrase_set.h"
#include "Support/json/codec.h"
#include "Support/text/case_mapping.h"
#include "Support/text/whitespace.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoSurfaceRoutingRecommendation);

// `work` is not among the tools, so a recommendation to open Work, such as the one for a staged
// receipt, still answers false here.
bool KivoSurfaceRoutingRecommendation::opensPreferredWorkTool() const {
  using enum KivoRequestedSurface;
  return shouldOpenSurface && (surface == editor || surface == workpad || surface == screen);
}

namespace KivoSurfaceRoutingPolicy {
namespace {

// N has to equal the number of phrases listed: too many do not compile, but too few leave empty
// views at the end of the array, which would then be handed on as phrases.
template <std::size_t N>
using Phrases = std::array<std::string_view, N>;

// The blank at the end of a phrase is part of it: "show " is not found in "showing". The same
// holds for the other tables below.
constexpr Phrases<7> statusVerbs{"check ", "show ", "tell me ", "what is ", "what's ", "get ", "report "};
constexpr Phrases<6> branchStatusPhrases{"current branch", "branch name",       "git status",
                                         "repo status",    "repository status", "working tree"};
constexpr Phrases<9> workpadPhrases{"workpad",  "scratchpad", "whiteboard", "canvas",          "markup",
                                    "annotate", "callout",    "mind map",   "brainstorm board"};
constexpr Phrases<7> notePhrases{"take notes",      "take a note",   "note this",   "jot this",
                                 "write this down", "capture notes", "create notes"};
constexpr Phrases<7> notebookPhrases{"open notebook",     "open the notebook", "use notebook", "use the notebook",
                                     "write in notebook", "shared notebook",   "notebook page"};
constexpr Phrases<7> diagramPhrases{
    "draw a flow",        "sketch a flow",    "diagram a flow",          "draw a quick flow",
    "sketch a wireframe", "draw a wireframe", "diagram the architecture"};
constexpr Phrases<10> codeQuestionPhrases{"what is wrong", "what's wrong", "whats wrong",  "wrong with", "why ",
                                          "any bugs",      "find bugs",    "find the bug", "what does",  "how does"};
constexpr Phrases<15> codeEditPhrases{"edit ",    "fix ",      "patch", "change ", "rewrite",
                                      "refactor", "implement", "add ",  "update ", "rename ",
                                      "delete ",  "write ",    "run ",  "open ",   "create "};
// Written without the dot and in lower case, because the part after a word's last dot is
// lowercased before it is looked up here.
constexpr Phrases<25> sourceFileExtensions{"py",   "swift", "ts",  "tsx",  "js",  "jsx",  "json", "md",  "txt",
                                           "yaml", "yml",   "rb",  "go",   "rs",  "c",    "h",    "cpp", "java",
                                           "kt",   "sh",    "css", "html", "csv", "toml", "sql"};
constexpr Phrases<5> inspectionVerbs{"read ", "inspect ", "review ", "summarize ", "summarise "};
constexpr Phrases<12> screenPhrases{"look at my screen", "read my screen",       "summarize my screen",
                                    "explain my screen", "what is on my screen", "what am i looking at",
                                    "inspect my screen", "review my screen",     "screen context",
                                    "visible screen",    "current screen",       "on screen"};
constexpr Phrases<24> workspaceHints{"file",   "folder",   "repo",        "repository", "project", "workspace",
                                     "readme", "codebase", "source code", ".md",        ".swift",  ".ts",
                                     ".tsx",   ".js",      ".json",       ".yaml",      ".yml",    ".txt",
                                     ".csv",   ".py",      ".rb",         ".go",        ".rs",     "\\"};
constexpr Phrases<4> pathPrefixes{"/", "~/", "./", "../"};
constexpr Phrases<4> editorOpenPhrases{"open editor", "open the editor", "show editor", "show the editor"};
constexpr Phrases<13> editorWorkPhrases{
    "edit file",     "edit this file", "patch",         "code change",    "implement", "fix build",   "run build",
    "run the build", "run tests",      "run the tests", "debug failures", "xcode",     "pull request"};
constexpr Phrases<2> languageWords{"swift", "typescript"};
constexpr Phrases<17> ownCodePhrases{"my project",   "this project", "my code",       "this code",     "my app",
                                     "this app",     "my repo",      "this repo",     "the repo",      "my package",
                                     "this package", "my codebase",  "this codebase", "compile error", "build error",
                                     "in this file", "in the file"};
constexpr Phrases<3> attachedRepoPhrases{"inspect this repo", "fix this repo", "fix this project"};
// Tested against the start of the actionable text only, unlike the tables searched by bit, whose
// phrases may stand anywhere in it.
constexpr Phrases<4> actionPrefixes{"/", "open ", "launch ", "focus "};
constexpr Phrases<22> controlPhrases{"use my computer",
                                     "control my computer",
                                     "use my mac",
                                     "control my mac",
                                     "click ",
                                     "type ",
                                     "press ",
                                     "look at my screen",
                                     "read my screen",
                                     "summarize my screen",
                                     "screenshot",
                                     "clean downloads",
                                     "organize downloads",
                                     "move ",
                                     "rename ",
                                     "delete ",
                                     "run command",
                                     "terminal",
                                     "approve ",
                                     "deny ",
                                     "continue task",
                                     "cancel job"};

// The tables searched over a request's actionable clauses, all in one pass.
enum class Table : unsigned {
  // An enumerator's value is the bit number of its table, from `statusVerbs` at 0 to `pathSign` at
  // 20. A table added here has to be added at the same place in `tablesInOrder`; otherwise later
  // bits answer for the wrong tables without any error.
  statusVerbs, branchStatus, workpad, note, notebookWord, notebook, diagram, contentExample, codeQuestion, codeEdit,
  inspectionVerbs, screen, workspaceHints, editorOpen, editorWork, languageWords, ownCode, attachedRepo, control,
  diffWord, pathSign
};
// This and the next two hold a single phrase each and serve as gates: a clear bit settles the
// question or spares a walk through the words of the text.
constexpr Phrases<1> notebookWord{"notebook"};
constexpr Phrases<1> diffWord{"diff"};
constexpr Phrases<1> pathSign{"/"};

// The spans refer to the constant arrays above rather than copying them, so the list is cheap to
// build and stays valid after the return.
std::vector<std::span<const std::string_view>> tablesInOrder() {
  return {statusVerbs,         branchStatusPhrases, workpadPhrases,    notePhrases,
          notebookWord,        notebookPhrases,     diagramPhrases,    phrases::contentExamplePhrases,
          codeQuestionPhrases, codeEditPhrases,     inspectionVerbs,   screenPhrases,
          workspaceHints,      editorOpenPhrases,   editorWorkPhrases, languageWords,
          ownCodePhrases,      attachedRepoPhrases, controlPhrases,    diffWord,
          pathSign};
}

// Built on the first call and shared from then on; the language makes this initialisation happen
// once even when threads arrive together.
const surfaces::PhraseSet& clausePhrases() {
  static const surfaces::PhraseSet set(tablesInOrder());
  return set;
}

// A text with the tables found in it.
struct Clauses {
  // Only a view: the string behind it has to outlive this object.
  std::string_view text;
  std::uint64_t found;
  explicit Clauses(std::string_view t) : text(t), found(clausePhrases().tablesFound(t)) {}
  // Takes bits found earlier and spares the search. They must come from this same text and follow
  // the order of `Table`, since nothing here checks either.
  Clauses(std::string_view t, std::uint64_t tables) : text(t), found(tables) {}
  bool has(Table table) const { return (found >> static_cast<unsigned>(table)) & 1; }
};

// `substr` cuts at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The scalar that ends at `end` (exclusive), or -1.
UChar32 lastScalar(std::string_view text) {
  if (text.empty()) return -1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t end = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  // Steps back over one whole scalar, so a multi-byte digit is read as such and not by its last
  // byte. Ill-formed bytes give a negative value, which `isNumeric` refuses like the -1 for an
  // empty text.
  U8_PREV(bytes, 0, end, c);
  return c;
}

// `at` counts bytes and has to be the first byte of a scalar; at or past the end the answer is -1.
UChar32 scalarAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return -1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  return c;
}

// Wider than the ASCII digits: any character with a Unicode numeric value counts, fractions such
// as "½" included. The test for a negative value keeps the "no scalar" answer away from ICU.
bool isNumeric(UChar32 c) { return c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE; }

// Tells a path from a division sign. "~/", "./" and "../" settle it at once; a token starting with
// "/" is doubtful only after one that ends in a number or ")". In "10 /2" the token "/2" is
// refused because a number follows the slash, while in "chapter 3 /etc" the "e" makes "/etc" a
// path.
bool isPathLikeToken(std::string_view token, std::size_t position, const std::vector<std::string_view>& tokens) {
  if (!startsWithAnyPhrase(token, pathPrefixes)) return false;
  if (!startsWith(token, "/") || position == 0) return true;
  const std::string_view previous = tokens[position - 1];
  const UChar32 p = lastScalar(previous);
  // A previous token can be empty because the caller has trimmed quotes from it; it then says
  // nothing about arithmetic, and the slash is taken as a path.
  if (previous.empty() || (!isNumeric(p) && p != ')')) return true;
  // A lone slash after a number, as in "6 / 3", is a division. This also comes before the look at
  // the character behind the slash, which does not exist here.
  if (token == "/") return false;
  const UChar32 c = scalarAt(token, 1);
  return !isNumeric(c) && c != '+' && c != '*' && c != '-' && c != '(';
}

// Pieces of `text` between white-space characters.
std::vector<std::string_view> whitespaceTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // -1 means that no token is open. A run of white space therefore closes one token at most and
  // never yields an empty one.
  int32_t start = -1;
  int32_t at = 0;
  while (at < length) {
    const int32_t here = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // An ill-formed byte gives a negative `c`, which counts as no space and so stays inside its
    // token.
    const bool space = c >= 0 && support::text::isWhitespaceOrNewline(static_cast<char32_t>(c));
    if (!space && start < 0) start = here;
    if (space && start >= 0) {
      tokens.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(here - start)));
      start = -1;
    }
  }
  // The loop closes a token only on white space, so one that reaches the end of the text is added
  // here.
  if (start >= 0) tokens.push_back(text.substr(static_cast<std::size_t>(start)));
  return tokens;
}

// Strips every quote at both ends, paired or not. A token made of quotes alone becomes empty.
std::string_view trimQuotes(std::string_view token) {
  const auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  while (!token.empty() && quote(token.front())) token.remove_prefix(1);
  while (!token.empty() && quote(token.back())) token.remove_suffix(1);
  return token;
}

KivoSurfaceRoutingRecommendation make(KivoRequestedSurface surface, bool open, std::string_view reason) {
  return {surface, open, std::string(reason)};
}

}  // namespace

namespace {

// The order decides. Once "notebook" occurs, only the notebook phrases count: "draw my notebook"
// is refused although it starts with "draw ". The conclusion phrases have to be turned away before
// the general "draw " test, which would accept them. The diagram table comes last and also catches
// wording further inside the text, such as "please draw a flow".
bool workpadIn(const Clauses& c) {
  if (c.has(Table::workpad) || c.has(Table::note)) return true;
  if (c.has(Table::notebookWord)) return c.has(Table::notebook);
  const std::string_view text = c.text;
  if (startsWith(text, "draw conclusions") || startsWith(text, "draw a conclusion")) return false;
  if (startsWith(text, "draw ") || startsWith(text, "sketch ") || startsWith(text, "diagram ")) return true;
  return c.has(Table::diagram);
}

// True when a word ends in a known source extension and the text asks about code without holding
// an edit phrase. For "what does main.go do?" the dot leads to the word "main.go", "go" is in the
// list, "what does" is a question phrase and no edit phrase occurs, so the answer is true; a "fix
// " anywhere would make it false.
bool readOnlyNamedFileQuestionIn(const Clauses& c) {
  // Words run between " ", "," and "?"; only a word holding a "." can name a file, so the words
  // are visited by their dots, in order.
  const std::string_view text = c.text;
  const auto separator = [](char ch) { return ch == ' ' || ch == ',' || ch == '?'; };
  std::size_t from = 0;
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', from)) {
    std::size_t start = dot;
    while (start > 0 && !separator(text[start - 1])) --start;
    std::size_t end = dot;
    while (end < text.size() && !separator(text[end])) ++end;
    // The search resumes behind the whole word, so "a.b.go" is looked at once. `end` lies past the
    // dot, since a dot is no separator, and the loop therefore moves on each time.
    from = end;
    const std::string_view word = text.substr(start, end - start);
    const std::size_t last = word.rfind('.');
    // Passes over words with nothing before the last dot, like ".go", or nothing after it, like
    // "done." at the end of a sentence.
    if (last == 0 || last + 1 == word.size()) continue;
    const std::string extension = support::text::lowercased(word.substr(last + 1));
    if (std::find(sourceFileExtensions.begin(), sourceFileExtensions.end(), extension) == sourceFileExtensions.end()) {
      continue;
    }
    // The first word that names a file decides, even with false: both bits describe the whole
    // text, so a later file name could not change the answer.
    return c.has(Table::codeQuestion) && !c.has(Table::codeEdit);
  }
  return false;
}

// Needs an inspection verb and something to inspect: a workspace hint or, failing that, a
// path-like token. Screen wording rules it out first, so "review my screen" is not taken for a
// workspace request even when "project" stands beside it.
bool workspaceInspectionIn(const Clauses& c) {
  if (!c.has(Table::inspectionVerbs)) return false;
  if (c.has(Table::screen)) return false;
  if (c.has(Table::workspaceHints)) return true;
  // Every path-like token holds a "/".
  if (!c.has(Table::pathSign)) return false;
  std::vector<std::string_view> tokens = whitespaceTokens(c.text);
  // All tokens are trimmed before the first is judged, because `isPathLikeToken` also reads the
  // token before it. With its quotes on, "`/etc/hosts`" would not start with a path prefix.
  for (auto& token : tokens) token = trimQuotes(token);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (isPathLikeToken(tokens[i], i, tokens)) return true;
  }
  return false;
}

// Cheap bit tests come first. A language name counts only together with own-code wording: "swift"
// alone is not enough, "swift" with "my app" is.
bool editorIn(const Clauses& c, bool hasAttachedWorkspace) {
  if (workspaceInspectionIn(c)) return true;
  if (c.has(Table::editorOpen) || c.has(Table::editorWork)) return true;
  if (c.has(Table::languageWords) && c.has(Table::ownCode)) return true;
  // Only a text holding "diff" can have it as a word.
  if (c.has(Table::diffWord)) {
    // The bit is also set by "different"; splitting into words keeps only "diff" standing by
    // itself.
    for (const std::string_view word : letterOrNumberWords(c.text)) {
      if (word == "diff") return true;
    }
  }
  return hasAttachedWorkspace && c.has(Table::attachedRepo);
}

}  // namespace

// Bits found with these tables can go to the second `Clauses` constructor, which relies on exactly
// this order.
std::vector<std::span<const std::string_view>> ruleChainPhraseTables() { return tablesInOrder(); }

// This and the three functions after it each make a search of their own and take the text as
// handed in, with no normalising here. `recommendation` shares one `Clauses` among the same checks
// instead.
bool isWorkpadRequest(std::string_view text) { return workpadIn(Clauses(text)); }

bool isReadOnlyNamedFileQuestion(std::string_view text) { return readOnlyNamedFileQuestionIn(Clauses(text)); }

bool isWorkspaceInspectionRequest(std::string_view text) { return workspaceInspectionIn(Clauses(text)); }

bool isEditorRequest(std::string_view text, bool hasAttachedWorkspace) {
  return editorIn(Clauses(text), hasAttachedWorkspace);
}

KivoSurfaceRoutingRecommendation recommendation(std::string_view request, bool hasAttachedWorkspace, bool hasActiveWork,
                                                bool hasStagedReceiptContinuation) {
  using S = KivoRequestedSurface;
  // The classifiers below once normalised the text they were handed, which for all but the first
  // was the normalised request: `again` is that twice-normalised text, made once.
  const NormalizedRoutingRequest once = NormalizedRoutingRequest::of(request);
  const std::string& n = once.text();
  if (n.empty()) return make(S::chat, false, "Empty input stays in chat.");
  // Comes before every classifier, so the wording of a non-empty request has no influence while a
  // staged receipt is being continued.
  if (hasStagedReceiptContinuation) {
    return make(S::work, true,
                "Continue the staged receipt in Work; saved evidence does not select a new tool surface.");
  }
  if (isGeneralFileEditingAvailabilityQuestion(once)) {
    return make(S::chat, false, "General file-editing capability questions answer in Chat without opening the Editor.");
  }
  const NormalizedRoutingRequest again = once.normalizedAgain();
  if (isExplicitReadOnlyStatusQuestion(again)) {
    return make(S::chat, false, "Read-only status questions answer from current state.");
  }
  if (isExplicitNoActionRequest(again)) {
    return make(S::chat, false, "The request asks for an explanation without running the action under discussion.");
  }
  if (isSuppliedProseTransformation(again)) return make(S::chat, false, "Transform supplied prose directly in Chat.");
  if (isInlineRunnableCodePreviewRequest(again)) {
    return make(S::chat, false,
                "A standalone runnable demo can use Chat's isolated preview without a workspace or file access.");
  }
  // Asked before the runnable-code rule, so a request that satisfies both opens the Editor without
  // the check for soft phrasing.
  if (isCodeProjectCreationRequest(again)) {
    return make(S::editor, true, "Creating a project uses the workspace coding surface and its approval checks.");
  }
  if (isRunnableCodeRequest(again)) {
    if (isSoftRequest(n)) {
      return make(S::editor, false,
                  "The runnable-code request is phrased as a soft question, so keep it in Chat until the user commits "
                  "to Work.");
    }
    return make(S::editor, true,
                "The request asks Rilo to create and run code in a scoped workspace, with review before writes or "
                "execution.");
  }
  // Either way the rules below read the clauses of the once-normalised text: `again` is used only
  // when its text is the same. Both objects live to the end of the function, which keeps the
  // references and the view in `clauses` valid.
  const NormalizedRoutingRequest& source = again.text() == n ? again : once;
  const std::string& a = source.actionable();
  // Text and bits are taken from the same `source`; mixing the two objects could pair bits with a
  // text they were not found in.
  const Clauses clauses(a, source.ruleChainTables());
  // Both halves are needed: "check git status" matches, "git status" alone goes on down the chain.
  if (clauses.has(Table::statusVerbs) && clauses.has(Table::branchStatus)) {
    return make(S::work, true, "A branch or working-tree check uses the bounded read-only workspace status path.");
  }
  // Worked out ahead of its own rule because it is also the exception to the next one: a question
  // that asks for the Workpad is not held back as advice.
  const bool workpadRequest = workpadIn(clauses);
  if (isAdviceOrHypotheticalQuestion(a) && !workpadRequest) {
    return make(S::chat, false, "Advice and hypothetical turns stay in chat.");
  }
  if (clauses.has(Table::contentExample)) {
    return make(S::chat, false, "Content examples are answers, not workspace work.");
  }
  if (workpadRequest) return make(S::workpad, true, "The request needs the shared Workpad.");
  // Has to precede the Editor rule. "review main.go and find bugs" holds an inspection verb and
  // the hint ".go", so `editorIn` would accept it; with a workspace attached it is answered in
  // Chat.
  if (hasAttachedWorkspace && readOnlyNamedFileQuestionIn(clauses)) {
    return make(S::chat, false,
                "A read-only question about a named workspace file is answered in chat from the file, not by opening "
                "the Editor.");
  }
  if (editorIn(clauses, hasAttachedWorkspace)) return make(S::editor, true, "The request needs the Work editor.");
  // Three phrases, "look at my screen" among them, stand in the control table as well. Testing the
  // screen first gives them the screen surface instead of Work.
  if (clauses.has(Table::screen)) {
    if (isSoftRequest(a)) {
      return make(S::screen, false, "Screen context is useful, but Rilo should confirm before opening it.");
    }
    return make(S::screen, true, "The request needs screen context before Rilo recommends action.");
  }
  // A leading "/" is enough here, whatever follows it, provided that no earlier rule has claimed
  // the request.
  if (startsWithAnyPhrase(a, actionPrefixes) || clauses.has(Table::control)) {
    if (isSoftRequest(a)) {
      return make(S::work, false,
                  "The request sounds actionable but still needs user confirmation before opening Work.");
    }
    return make(S::work, true, "The request needs Work controls, approval, verification, or receipts.");
  }
  // Work in progress matters only when no rule matched: it changes the surface named, but does not
  // ask to open it.
  if (hasActiveWork) return make(S::work, false, "Work is in progress, but this turn did not ask to open it.");
  return make(S::chat, false, "No bounded external action was requested.");
}

// Drops the open flag and the reason, so `work` may also mean that Work is merely in progress. No
// staged receipt is assumed.
KivoRequestedSurface destination(std::string_view request, bool hasAttachedWorkspace, bool hasActiveWork) {
  return recommendation(request, hasAttachedWorkspace, hasActiveWork, false).surface;
}

}  // namespace KivoSurfaceRoutingPolicy

}  // namespace kivo
