/*
 * Classifies a request by its wording, for example as one that forbids action, asks for code to be
 * run or wants a new code project. Raw text loses its fenced code and embedded documents, is
 * folded to lower case with single blanks, and is held in a NormalizedRoutingRequest. That object
 * works out its actionable clauses and two sets of phrase-table bits on first use and keeps them;
 * the predicates combine those bits with prefix tests and patterns. The string overloads normalise
 * on each call, so a caller with several questions does better to build one object and pass it on.
 */
#include "KivoProtocol/surfaces/request_classifiers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "KivoProtocol/surfaces/embedded_document.h"
#include "KivoProtocol/surfaces/phrase_set.h"
#include "KivoProtocol/surfaces/routing_patterns.h"
#include "Support/text/blank_trimming.h"
#include "Support/text/case_mapping.h"
#include "Support/text/icu_strings.h"
#include "Support/text/whitespace.h"

namespace kivo::KivoSurfaceRoutingPolicy {
namespace {

using surfaces::PhraseSet;
using surfaces::routingPatterns;
using support::text::trimBlanksAndTabs;
using support::text::trimWhitespaceAndNewlines;

// N must equal the number of entries. Too many do not compile, but too few leave empty views at
// the end, and an empty phrase matches every text in containsAnyPhrase and startsWithAnyPhrase.
template <std::size_t N>
using Phrases = std::array<std::string_view, N>;

// Like the tables below, written in lower case with straight apostrophes, because the text
// searched has already been normalised to that form.
constexpr Phrases<18> noActionPhrases{
    "do not inspect",     "don't inspect",       "without inspecting",   "do not run",        "don't run",
    "without running",    "do not execute",      "don't execute",        "without executing", "do not use tools",
    "don't use tools",    "without using tools", "do not use a tool",    "don't use a tool",  "without using a tool",
    "do not take action", "don't take action",   "without taking action"};
// The blank at the end of "list " and similar entries is part of the phrase: it keeps "listen"
// from counting as a request for a list.
constexpr Phrases<20> answerOnlyPhrases{
    "tell me",          "give me",        "list ",      "name ",      "explain",   "describe",
    "summarize",        "summarise",      "show ",      "plan",       "ordered",   "steps",
    "checklist",        "before any",     "ask before", "what would", "how would", "what needs",
    "what do you need", "can you explain"};
constexpr Phrases<12> questionPrefixes{"can you ",     "could you ", "would you ", "can i ",
                                       "could i ",     "would i ",   "how do i ",  "how should i ",
                                       "how would i ", "should i ",  "what if ",   "do you think"};
constexpr Phrases<21> runPhrases{"then run",
                                 "and run",
                                 "run it",
                                 "run this",
                                 "run the code",
                                 "run the script",
                                 "run the program",
                                 "execute it",
                                 "execute this",
                                 "execute the code",
                                 "execute the script",
                                 "execute the program",
                                 "test it",
                                 "test the code",
                                 "test the script",
                                 "test the program",
                                 "live preview",
                                 "preview it",
                                 "preview this",
                                 "preview the demo",
                                 "preview in chat"};
constexpr Phrases<10> adviceQuestionPrefixes{"how do i ", "how should ", "how would ", "what do you think",
                                             "should i ", "should we ",  "why ",       "explain ",
                                             "idea",      "ideas"};
constexpr Phrases<4> softRequestPrefixes{"can you ", "could you ", "maybe ", "would you "};
constexpr Phrases<6> contentExamples{"code example",   "sample code",      "code snippet",
                                     "sample snippet", "example response", "example reply"};
constexpr Phrases<15> chatOnlyPhrases{"in chat",           "in this chat",        "do not use tools",
                                      "don't use tools",   "without using tools", "do not write files",
                                      "don't write files", "do not save files",   "don't save files",
                                      "do not run",        "don't run",           "never run",
                                      "do not execute",    "don't execute",       "without running"};
constexpr Phrases<4> inlinePreviewPhrases{"in chat", "in this chat", "self-contained", "self contained"};
constexpr Phrases<9> localAppPhrases{"on my screen", "on the screen", "on my mac",     "in safari",    "in chrome",
                                     "open safari",  "open chrome",   "launch safari", "launch chrome"};
constexpr Phrases<3> fileEditingQuestionPrefixes{"can you ", "could you ", "are you able to "};
constexpr Phrases<4> fileEditingPhrases{"edit files", "modify files", "change files", "write files"};
constexpr Phrases<4> statusPhrases{"status summary", "short status", "what can you do right now",
                                   "what you can do right now"};
constexpr Phrases<7> readOnlyPhrases{"without changing", "without controlling", "without opening",
                                     "do not change",    "don't change",        "no files",
                                     "read-only"};

// The tables searched over the whole normalised request and over its actionable clauses, all in
// one pass over each, together with the literals the routing patterns need (from bit
// kLiteralShift on).
enum RequestTable : unsigned { noAction, answerOnly, contentExample, chatOnly, fileEditing, status, readOnly };
// Numbering goes on from readOnly, which is 6. Both enums must follow the order in which
// classifierPhrases lists its tables: runPhrases is the eighth there, so its bit is 7.
enum ClauseTable : unsigned { run = 7, inlinePreview, localApp };
// Ten tables come before the pattern literals, so literal table 0 has bit 10, and shifting the
// word right by ten gives the patterns their own numbering from zero.
constexpr unsigned kLiteralShift = 10;

// Puts the rule chain's first table at bit 64, the start of the second 64-bit word, which
// ruleChainTables returns unshifted.
constexpr std::size_t kRuleChainShift = 64;

// Built once, on the first call; the language makes that initialisation thread-safe, and nothing
// is built at program start.
const PhraseSet& classifierPhrases() {
  static const PhraseSet set = [] {
    std::vector<std::span<const std::string_view>> tables{noActionPhrases, answerOnlyPhrases, contentExamples,
                                                          chatOnlyPhrases, fileEditingPhrases, statusPhrases,
                                                          readOnlyPhrases, runPhrases, inlinePreviewPhrases,
                                                          localAppPhrases};
    const auto& literals = surfaces::routingLiteralTables();
    tables.insert(tables.end(), literals.begin(), literals.end());
    // resize would also cut off tables past 64, so at most 54 literal tables fit between the ten
    // above and the rule chain.
    tables.resize(kRuleChainShift);  // empty tables up to the rule chain's
    const auto ruleChain = ruleChainPhraseTables();
    tables.insert(tables.end(), ruleChain.begin(), ruleChain.end());
    return PhraseSet(std::move(tables));
  }();
  return set;
}

// `table` must be below 64, since a larger shift is undefined; rule-chain tables therefore cannot
// be asked for here.
bool has(std::uint64_t found, unsigned table) { return (found >> table) & 1; }

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Newline characters as the platform's text sees them; "\r\n" is one.
std::size_t newlineLengthAt(std::string_view text, std::size_t at) {
  // `at` must lie inside the text. The result is the newline's length in bytes, or 0 if none
  // starts here: C2 85 is U+0085, and E2 80 A8 and E2 80 A9 are U+2028 and U+2029.
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
  if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// The lines are views into `text`, which must outlive them. A newline at the end adds no empty
// line: "a\n" gives one line, "a\n\nb" gives three, and empty text gives none.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Only these bytes can start a newline character.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (!((byte >= '\n' && byte <= '\r') || byte == 0xC2 || byte == 0xE2)) {
      ++at;
      continue;
    }
    const std::size_t length = newlineLengthAt(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    lines.push_back(text.substr(start, at - start));
    at += length;
    start = at;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// How many characters at the start of `t` equal `fence`; a fence sign that a combining mark
// follows is another character.
std::size_t leadingRun(std::string_view t, char fence) {
  std::size_t count = 0;
  while (count < t.size() && t[count] == fence) ++count;
  if (count > 0 && count < t.size()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(t.data());
    int32_t i = static_cast<int32_t>(count);
    UChar32 c = 0;
    // Decodes the one character after the run. If it joins onto the last fence sign, that sign is
    // not counted, so three backticks followed by U+0301 count as two and open no fence. Malformed
    // bytes give a negative value and leave the count alone.
    U8_NEXT(bytes, i, static_cast<int32_t>(t.size()), c);
    if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || c == 0x200D ||
                   u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_SPACING_MARK)) {
      --count;
    }
  }
  return count;
}

}  // namespace

namespace phrases {
const PhraseTable contentExamplePhrases{contentExamples};
}  // namespace phrases

bool containsAnyPhrase(std::string_view text, PhraseTable table) {
  for (const std::string_view phrase : table) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

bool startsWithAnyPhrase(std::string_view text, PhraseTable table) {
  for (const std::string_view phrase : table) {
    if (startsWith(text, phrase)) return true;
  }
  return false;
}

// Removes fenced code and embedded documents so that words inside them cannot steer the routing,
// then trims. The opening fence leaves an empty line, which keeps the prose on either side apart:
// "fix this", a fenced block and "please" become "fix this\n\nplease". A fence that is never
// closed swallows the rest of the request.
std::string requestProseForRouting(std::string_view request) {
  const std::vector<std::string_view> lines = splitLines(request);
  // One line that opens no fence is kept whole.
  if (lines.size() == 1 && lines.front().size() == request.size()) {
    const std::string_view t = trimBlanksAndTabs(request);
    if (t.empty() || (t.front() != '`' && t.front() != '~') || leadingRun(t, t.front()) < 3) {
      std::string prose = surfaces::removeEmbeddedDocuments(request);
      const std::string_view trimmed = trimWhitespaceAndNewlines(prose);
      if (trimmed.size() == prose.size()) return prose;
      return std::string(trimmed);
    }
  }
  std::string kept;
  kept.reserve(request.size());
  bool first = true;
  bool fenceOpen = false;
  char fenceCharacter = 0;
  std::size_t fenceLength = 0;
  for (const std::string_view line : lines) {
    const std::string_view t = trimBlanksAndTabs(line);
    if (!fenceOpen) {
      std::string_view keep = line;
      if (!t.empty() && (t.front() == '`' || t.front() == '~')) {
        const std::size_t count = leadingRun(t, t.front());
        if (count >= 3) {
          fenceOpen = true;
          fenceCharacter = t.front();
          fenceLength = count;
          keep = {};
        }
      }
      if (!first) kept += '\n';
      kept += keep;
      first = false;
      continue;
    }
    const std::size_t count = leadingRun(t, fenceCharacter);
    // A fence closes only on a run of its own character at least as long as the opening one, with
    // nothing but blanks and tabs after it. Three backticks inside a block opened with four are
    // still code. The closing line itself adds nothing to `kept`.
    if (count >= fenceLength && trimBlanksAndTabs(t.substr(count)).empty()) fenceOpen = false;
  }
  std::string prose = surfaces::removeEmbeddedDocuments(kept);
  const std::string_view trimmed = trimWhitespaceAndNewlines(prose);
  if (trimmed.size() == prose.size()) return prose;
  return std::string(trimmed);
}

std::string normalizedRoutingText(std::string_view text) {
  std::string prose = requestProseForRouting(text);
  // U+2019 becomes "'"; its first byte is rare, so most texts are copied in a few large pieces,
  // or not at all.
  std::string apostrophes;
  // Also serves as the flag for "nothing replaced yet": after the first replacement it is at least
  // 3, so zero means the text can be moved instead of copied.
  std::size_t copied = 0;
  for (std::size_t i = prose.find('\xE2'); i != std::string::npos; i = prose.find('\xE2', i + 1)) {
    if (prose.compare(i, 3, "\u2019") != 0) continue;
    if (copied == 0) apostrophes.reserve(prose.size());
    apostrophes.append(prose, copied, i - copied);
    apostrophes += '\'';
    copied = i + 3;
    i += 2;
  }
  if (copied == 0) {
    apostrophes = std::move(prose);
  } else {
    apostrophes.append(prose, copied, std::string::npos);
  }
  // Tested after the apostrophes are replaced, so a text whose only non-ASCII characters were
  // U+2019 still takes the quicker path.
  if (!support::text::detail::allASCII(apostrophes)) {
    return support::text::lowercased(surfaces::collapseWhiteSpaceRuns(apostrophes));
  }
  // ASCII: runs of its six white-space characters become one blank and letters lower-case, which
  // is what the general path gives for such text. Most texts have only single blanks: they are
  // lower-cased in place.
  bool single = true;
  for (std::size_t i = 0; i < apostrophes.size(); ++i) {
    const char c = apostrophes[i];
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    // Stays true while each white-space character is a plain blank not followed by another blank.
    // "a b" passes; a tab, or two blanks in a row, sends the text to the collapsing loop below.
    single = single && (!space || (c == ' ' && (i + 1 == apostrophes.size() || apostrophes[i + 1] != ' ')));
  }
  if (single) {
    // One unsigned comparison covers A to Z: "C" minus "A" is 2 and gets 32 added, while "@" gives
    // -1, which wraps to 255 and is left alone.
    for (char& c : apostrophes) c = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26) ? 32 : 0));
    return apostrophes;
  }
  // Collapsing never lengthens the text, so the buffer is sized once and cut to the written length
  // at the end.
  std::string out(apostrophes.size(), '\0');
  std::size_t length = 0;
  bool inRun = false;
  for (const char c : apostrophes) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      if (!inRun) out[length++] = ' ';
      inRun = true;
      continue;
    }
    inRun = false;
    out[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  out.resize(length);
  return out;
}

// Drops the clauses that say what not to do, so that later searches do not take "run it" in a
// prohibition for a wish. A negated clause that also matches the contrast pattern is kept, since
// it may hold a wish as well.
std::string actionableClauses(std::string_view normalized) {
  // Must be declared outside the block below: `text` may point into it for the rest of the
  // function.
  std::string converted;
  std::string_view text = normalized;
  if (!surfaces::isWellFormed(normalized)) {
    converted = surfaces::wellFormed(normalized);
    text = converted;
  }
  // Clauses end at a line feed, or at a run of white space after ".", "!", "?" or ";" (what the
  // sentence-break pattern turns into a line feed); the clauses kept are joined by blanks.
  std::string result;
  result.reserve(text.size());
  bool first = true;
  const auto clauseEnds = [&](std::size_t start, std::size_t end) {
    const std::string_view clause = text.substr(start, end - start);
    const std::string_view t = trimWhitespaceAndNewlines(clause);
    const bool dropped = routingPatterns().negatedClause.search(t) && !routingPatterns().contrast.search(t);
    if (!dropped) {
      if (!first) result += ' ';
      // The clause goes in untrimmed; only the copy given to the patterns is trimmed. With single
      // blanks between clauses, a text that drops none is rebuilt exactly, which is what lets
      // clauseFound reuse the bits of the full text.
      result += clause;
      first = false;
    }
  };
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    // The mark before the white space stays with its clause. A mark with no white space after it
    // ends nothing, so "v1.2" is not split.
    if (at > 0 && (text[at - 1] == '.' || text[at - 1] == '!' || text[at - 1] == '?' || text[at - 1] == ';')) {
      const std::size_t end = surfaces::whiteSpaceRunEnd(text, at);
      if (end > at) {
        clauseEnds(start, at);
        start = at = end;
        continue;
      }
    }
    if (c == '\n') {
      clauseEnds(start, at);
      start = at + 1;
    }
    ++at;
  }
  clauseEnds(start, text.size());
  return result;
}

bool isAdviceOrHypotheticalQuestion(std::string_view normalized) {
  return startsWithAnyPhrase(normalized, adviceQuestionPrefixes);
}

bool isSoftRequest(std::string_view normalized) { return startsWithAnyPhrase(normalized, softRequestPrefixes); }

// Takes the text as already normalised and does not check it; raw requests go through of().
NormalizedRoutingRequest::NormalizedRoutingRequest(std::string normalized) : text_(std::move(normalized)) {}

NormalizedRoutingRequest NormalizedRoutingRequest::of(std::string_view request) {
  return NormalizedRoutingRequest(normalizedRoutingText(request));
}

NormalizedRoutingRequest NormalizedRoutingRequest::normalizedAgain() const {
  // A normalised text that is ASCII, opens no code fence and holds no embedded document is its
  // own normal form: one line, trimmed, single blanks, lower case, nothing to remove.
  const bool ascii = std::all_of(text_.begin(), text_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Checking the first character is enough: the text is trimmed and a single line, so a fence
  // could open nowhere else.
  const bool fence = !text_.empty() && (text_.front() == '`' || text_.front() == '~');
  if (ascii && !fence && !surfaces::holdsEmbeddedDocument(text_)) {
    NormalizedRoutingRequest same(text_);
    // The saved results depend on the text alone, so the copy can take over whatever has been
    // worked out so far.
    same.clauses_ = clauses_;
    same.textFound_ = textFound_;
    same.clauseFound_ = clauseFound_;
    return same;
  }
  return of(text_);
}

// Fills its store on first use although it is const, and takes no lock, so first calls on one
// object must not overlap between threads. The reference lives as long as the object.
const std::string& NormalizedRoutingRequest::actionable() const {
  if (!clauses_) clauses_ = actionableClauses(text_);
  return *clauses_;
}

const surfaces::PhraseTables& NormalizedRoutingRequest::textFound() const {
  if (!textFound_) textFound_ = classifierPhrases().allTablesFound(text_);
  return *textFound_;
}

const surfaces::PhraseTables& NormalizedRoutingRequest::clauseFound() const {
  if (!clauseFound_) {
    // The clauses of a request that drops none are the request itself.
    const std::string& a = actionable();
    clauseFound_ = a == text_ ? textFound() : classifierPhrases().allTablesFound(a);
  }
  return *clauseFound_;
}

std::uint64_t NormalizedRoutingRequest::requestTables() const { return textFound().words[0]; }

std::uint64_t NormalizedRoutingRequest::clauseTables() const { return clauseFound().words[0]; }

std::uint64_t NormalizedRoutingRequest::requestLiterals() const { return requestTables() >> kLiteralShift; }

std::uint64_t NormalizedRoutingRequest::clauseLiterals() const { return clauseTables() >> kLiteralShift; }

// Taken from the clauses, not the full text, so a phrase that occurs just in a dropped clause does
// not reach the rule chain.
std::uint64_t NormalizedRoutingRequest::ruleChainTables() const { return clauseFound().words[1]; }

namespace {

// Needs both a ban on acting and a wish for an answer: "do not run anything, explain the code"
// qualifies, "do not run it" alone does not. It reads the full request because the ban may stand
// in a clause that actionable() drops.
bool noActionIn(const NormalizedRoutingRequest& r) {
  const std::uint64_t found = r.requestTables();
  return !r.text().empty() && has(found, noAction) && has(found, answerOnly);
}

bool runnableCodeIn(const NormalizedRoutingRequest& r) {
  if (r.text().empty() || noActionIn(r)) return false;
  const std::string& a = r.actionable();
  // Questions are turned away even if the rest would match: "can you write python code and run it"
  // starts with "can you " and stops here.
  if (startsWithAnyPhrase(a, questionPrefixes)) return false;
  const auto& p = routingPatterns();
  // The literal bits must describe the same text that is searched: clauseLiterals goes with
  // actionable(), requestLiterals with text().
  if (!p.creationVerb.search(a, r.clauseLiterals())) return false;
  if (!has(r.clauseTables(), run)) return false;
  return p.codeWord.search(a, r.clauseLiterals());
}

bool namesCodeProject(std::string_view text, std::uint64_t present) {
  const auto& p = routingPatterns();
  // A project noun is enough by itself; a program noun counts only if a language is named too.
  if (p.projectNoun.search(text, present)) return true;
  if (!p.programNoun.search(text, present)) return false;
  return p.languageName.search(text, present);
}

}  // namespace

bool isExplicitNoActionRequest(std::string_view request) {
  return isExplicitNoActionRequest(NormalizedRoutingRequest::of(request));
}
bool isExplicitNoActionRequest(const NormalizedRoutingRequest& r) { return noActionIn(r); }

bool isRunnableCodeRequest(std::string_view request) {
  return isRunnableCodeRequest(NormalizedRoutingRequest::of(request));
}
bool isRunnableCodeRequest(const NormalizedRoutingRequest& r) { return runnableCodeIn(r); }

bool isCodeProjectCreationRequest(std::string_view request) {
  return isCodeProjectCreationRequest(NormalizedRoutingRequest::of(request));
}
bool isCodeProjectCreationRequest(const NormalizedRoutingRequest& r) {
  const std::string& n = r.text();
  // Only a direct command counts. "could you create an app" is a soft request and is refused, as
  // are requests for advice.
  if (n.empty() || noActionIn(r) || isAdviceOrHypotheticalQuestion(n) || isSoftRequest(n)) return false;
  // Asking for sample code, or for an answer in chat without files or tools, is not asking for a
  // project.
  if (has(r.requestTables(), contentExample) || has(r.requestTables(), chatOnly)) return false;
  const auto& p = routingPatterns();
  // Searches the full text, because the negation looked for may be in a clause that actionable()
  // would leave out.
  if (p.negatedCreation.search(n, r.requestLiterals())) return false;
  if (!p.projectCommand.search(n, r.requestLiterals())) return false;
  return namesCodeProject(n, r.requestLiterals());
}

bool isInlineRunnableCodePreviewRequest(std::string_view request) {
  return isInlineRunnableCodePreviewRequest(NormalizedRoutingRequest::of(request));
}
bool isInlineRunnableCodePreviewRequest(const NormalizedRoutingRequest& r) {
  const std::string& n = r.text();
  const auto& p = routingPatterns();
  // The ban on running is looked for in the full request, while everything after it reads just the
  // actionable clauses.
  if (p.negatedRun.search(n, r.requestLiterals())) return false;
  const std::string& a = r.actionable();
  const std::uint64_t in = r.clauseLiterals();
  const bool webCreation = p.webCreation.search(a, in) && p.webLanguage.search(a, in);
  const bool previewAsked = has(r.clauseTables(), inlinePreview) || p.runnablePhrasing.search(a, in);
  const bool gameDemo = p.gameCommand.search(a, in) && p.gameWord.search(a, in) && p.playable.search(a, in);
  // There are three ways in: a request to run code, a playable game demo, or web code together
  // with a wish to preview or run it. The checks below can still refuse each of them.
  if (!(runnableCodeIn(r) || gameDemo || (webCreation && previewAsked))) return false;
  // Refuses what reaches beyond the chat. "open it in safari", for instance, contains "in safari"
  // from localAppPhrases.
  if (p.outwardAction.search(a, in) || p.workspaceWord.search(a, in) || has(r.clauseTables(), localApp)) return false;
  // These also refuse requests that runnableCodeIn accepted, so naming a language that
  // languageName matches rules out the inline preview.
  if (p.languageName.search(a, in) || p.goPhrasing.search(a, in)) return false;
  return !p.sourceFileName.search(a, in);
}

bool isGeneralFileEditingAvailabilityQuestion(std::string_view request) {
  return isGeneralFileEditingAvailabilityQuestion(NormalizedRoutingRequest::of(request));
}
bool isGeneralFileEditingAvailabilityQuestion(const NormalizedRoutingRequest& r) {
  const std::string& n = r.text();
  if (n.empty() || !has(r.requestTables(), fileEditing)) return false;
  // "can you edit files" passes both tests; "edit files" without the question in front is a
  // command and fails this one. A follow-up action found below also makes it more than a question
  // about ability.
  if (!startsWithAnyPhrase(n, fileEditingQuestionPrefixes)) return false;
  return !routingPatterns().followUpAction.search(n, r.requestLiterals());
}

bool isExplicitReadOnlyStatusQuestion(std::string_view request) {
  return isExplicitReadOnlyStatusQuestion(NormalizedRoutingRequest::of(request));
}
bool isExplicitReadOnlyStatusQuestion(const NormalizedRoutingRequest& r) {
  // Both tables must match, as in "short status, no files". Empty text needs no check of its own,
  // because no phrase is found in it.
  return has(r.requestTables(), status) && has(r.requestTables(), readOnly);
}

bool isSuppliedProseTransformation(std::string_view request) {
  return isSuppliedProseTransformation(NormalizedRoutingRequest::of(request));
}
bool isSuppliedProseTransformation(const NormalizedRoutingRequest& r) {
  const std::string& n = r.text();
  // Splits at the first colon: in "rewrite this: hello" the instruction is "rewrite this" and the
  // supplied text is "hello". With nothing but white space after the colon, no text was supplied
  // and the answer is no.
  const std::size_t colon = n.find(':');
  if (colon == std::string::npos) return false;
  if (trimWhitespaceAndNewlines(std::string_view(n).substr(colon + 1)).empty()) return false;
  const std::string_view h = std::string_view(n).substr(0, colon);
  // Just the part before the colon is searched, so a tool named in the supplied text does not
  // count. No literal bits are passed, since the stored ones describe the full request or its
  // clauses and not this part.
  if (!routingPatterns().proseTransformation.search(h)) return false;
  return !routingPatterns().toolWord.search(h);
}

}  // namespace kivo::KivoSurfaceRoutingPolicy
