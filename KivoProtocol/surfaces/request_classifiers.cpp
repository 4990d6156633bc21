#include "KivoProtocol/surfaces/request_classifiers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

#include "KivoProtocol/surfaces/embedded_document.h"
#include "Support/text/blank_trimming.h"
#include "Support/text/case_mapping.h"
#include "Support/text/regular_expression.h"
#include "Support/text/whitespace.h"

namespace kivo::KivoSurfaceRoutingPolicy {
namespace {

using support::text::RegularExpression;
using support::text::trimBlanksAndTabs;
using support::text::trimWhitespaceAndNewlines;

template <std::size_t N>
using Phrases = std::array<std::string_view, N>;

constexpr Phrases<18> noActionPhrases{
    "do not inspect",     "don't inspect",       "without inspecting",   "do not run",        "don't run",
    "without running",    "do not execute",      "don't execute",        "without executing", "do not use tools",
    "don't use tools",    "without using tools", "do not use a tool",    "don't use a tool",  "without using a tool",
    "do not take action", "don't take action",   "without taking action"};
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

// The patterns, compiled once on first use.
struct Patterns {
  RegularExpression whiteSpaceRun{R"(\s+)"};
  RegularExpression sentenceBreak{R"((?<=[.!?;])\s+)"};
  RegularExpression negatedClause{
      R"(^(?:do not|don't|never)\s|^no\s+(?:files?|folders?|directories|workspace|tools?|terminal|network|cloud|browser|external\s+dependencies)\b)"};
  RegularExpression contrast{R"(\b(?:but|then|instead)\b)"};
  RegularExpression creationVerb{R"(\b(?:write|create|generate|build|make|implement|code)\b)"};
  RegularExpression codeWord{
      R"(\b(?:code|script|program|game|html|css|svg|python3?|javascript|typescript|js|node|swift|ruby|bash|shell|java|kotlin|rust|go)\b|(?<![\w])c\+\+(?![\w])|(?<![\w])c#(?![\w]))"};
  RegularExpression projectNoun{R"(\b(?:app|application|project|website)\b)"};
  RegularExpression programNoun{
      R"(\b(?:game|demo|program|script|tool|cli|utility|calculator|bot|server|scraper|simulator|library|package|module)\b)"};
  RegularExpression languageName{
      R"(\b(?:python3?|swift|ruby|bash|shell|java|kotlin|rust|node|typescript|tsx|golang)\b|(?<![\w])c\+\+(?![\w])|(?<![\w])c#(?![\w]))"};
  RegularExpression negatedCreation{
      R"(\b(?:do not|don't|never)\s+(?:create|build|make|write|edit|modify|change)\b|\bwithout\s+(?:creating|building|writing|editing|modifying|changing)\b)"};
  RegularExpression projectCommand{R"(^(?:no\s+)?(?:please\s+)?(?:make|create|build|implement|develop|code)\b)"};
  RegularExpression negatedRun{R"(\b(?:do not|don't|never)\s+(?:run|execute)\b|\bwithout\s+(?:running|executing)\b)"};
  RegularExpression webCreation{
      R"(^(?:help me code:\s*)?(?:please\s+)?(?:(?:write|create|generate|build|make|implement|code|fix|refine|update)\b|(?:turn|convert)\b.+\binto\b))"};
  RegularExpression webLanguage{R"(\b(?:html|css|javascript|svg)\b)"};
  RegularExpression runnablePhrasing{
      R"(\brunnable\b|\b(?:i|we)\s+can\s+run\s+(?:it\s+)?in\s+(?:html|javascript)\b|\b(?:one|a single)\s+(?:complete\s+)?(?:html|css|javascript|svg)\s+(?:code\s+)?fence\b)"};
  RegularExpression gameCommand{R"(^(?:please\s+)?(?:make|create|build|write|code|generate)\b)"};
  RegularExpression gameWord{R"(\b(?:snake|game)\b)"};
  RegularExpression playable{
      R"(\b(?:demo|playable|preview)\b|\b(?:i\s+can|let\s+me|you\s+can|for\s+me\s+to)\s+play\b|\bgame\s+to\s+play\b|\bsnake\s+game\b)"};
  RegularExpression outwardAction{R"(\b(?:email|send|upload|publish|deploy|install)\b)"};
  RegularExpression workspaceWord{
      R"(\b(?:workspaces?|folders?|director(?:y|ies)|repos?|repositories|codebases?|projects?|files?|paths?|desktop|downloads)\b)"};
  RegularExpression goPhrasing{R"(\bgo\s+(?:code|program|script)\b|\bin\s+go\b)"};
  RegularExpression sourceFileName{
      R"((?:^|[\s/])[\w.-]+\.(?:py|swift|rb|sh|java|kt|rs|go|c|cc|cpp|h|hpp|ts|tsx|jsx|js|html?|css|svg|cs)\b)"};
  RegularExpression followUpAction{
      R"(\b(?:and then|then|and)\s+(?:run|test|build|edit|modify|change|write|create|save|fix|inspect|open|delete|update|rename|move|remove|add|apply|replace|implement|search|read|review|compare|summarize|summarise|verify)\b)"};
  RegularExpression proseTransformation{
      R"(^(?:please\s+)?(?:summarize|summarise|rewrite|rephrase|translate|review)\s+(?:this|the following|the provided)\s+(?:(?:project|status|team|work)\s+)?(?:update|message|sentence|text|paragraph|passage|report)\b)"};
  RegularExpression toolWord{
      R"(\b(?:files?|folders?|workspace|repo|repository|editor|workpad|save|write|open|run|execute|send|publish|upload)\b)"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Newline characters as the platform's text sees them; "\r\n" is one.
std::size_t newlineLengthAt(std::string_view text, std::size_t at) {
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

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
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

std::string requestProseForRouting(std::string_view request) {
  std::string kept;
  kept.reserve(request.size());
  bool first = true;
  bool fenceOpen = false;
  char fenceCharacter = 0;
  std::size_t fenceLength = 0;
  for (const std::string_view line : splitLines(request)) {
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
    if (count >= fenceLength && trimBlanksAndTabs(t.substr(count)).empty()) fenceOpen = false;
  }
  const std::string prose = surfaces::removeEmbeddedDocuments(kept);
  return std::string(trimWhitespaceAndNewlines(prose));
}

std::string normalizedRoutingText(std::string_view text) {
  std::string prose = requestProseForRouting(text);
  std::string apostrophes;
  apostrophes.reserve(prose.size());
  for (std::size_t i = 0; i < prose.size(); ++i) {
    if (prose.compare(i, 3, "\u2019") == 0) {
      apostrophes += '\'';
      i += 2;
    } else {
      apostrophes += prose[i];
    }
  }
  return support::text::lowercased(patterns().whiteSpaceRun.replaceAll(apostrophes, " "));
}

std::string actionableClauses(std::string_view normalized) {
  const std::string broken = patterns().sentenceBreak.replaceAll(normalized, "\n");
  std::string result;
  bool first = true;
  std::size_t start = 0;
  while (start <= broken.size()) {
    std::size_t end = broken.find('\n', start);
    if (end == std::string::npos) end = broken.size();
    const std::string_view clause = std::string_view(broken).substr(start, end - start);
    const std::string_view t = trimWhitespaceAndNewlines(clause);
    const bool dropped = patterns().negatedClause.search(t) && !patterns().contrast.search(t);
    if (!dropped) {
      if (!first) result += ' ';
      result += clause;
      first = false;
    }
    start = end + 1;
  }
  return result;
}

bool isAdviceOrHypotheticalQuestion(std::string_view normalized) {
  return startsWithAnyPhrase(normalized, adviceQuestionPrefixes);
}

bool isSoftRequest(std::string_view normalized) { return startsWithAnyPhrase(normalized, softRequestPrefixes); }

namespace {

bool noActionInNormalized(std::string_view n) {
  return !n.empty() && containsAnyPhrase(n, noActionPhrases) && containsAnyPhrase(n, answerOnlyPhrases);
}

bool runnableCodeInNormalized(std::string_view n) {
  if (n.empty() || noActionInNormalized(n)) return false;
  const std::string a = actionableClauses(n);
  if (startsWithAnyPhrase(a, questionPrefixes)) return false;
  const Patterns& p = patterns();
  if (!p.creationVerb.search(a)) return false;
  if (!containsAnyPhrase(a, runPhrases)) return false;
  return p.codeWord.search(a);
}

bool namesCodeProject(std::string_view text) {
  const Patterns& p = patterns();
  if (p.projectNoun.search(text)) return true;
  if (!p.programNoun.search(text)) return false;
  return p.languageName.search(text);
}

}  // namespace

bool isExplicitNoActionRequest(std::string_view request) {
  return noActionInNormalized(normalizedRoutingText(request));
}

bool isRunnableCodeRequest(std::string_view request) {
  return runnableCodeInNormalized(normalizedRoutingText(request));
}

bool isCodeProjectCreationRequest(std::string_view request) {
  const std::string n = normalizedRoutingText(request);
  if (n.empty() || noActionInNormalized(n) || isAdviceOrHypotheticalQuestion(n) || isSoftRequest(n)) return false;
  if (containsAnyPhrase(n, contentExamples) || containsAnyPhrase(n, chatOnlyPhrases)) return false;
  const Patterns& p = patterns();
  if (p.negatedCreation.search(n)) return false;
  if (!p.projectCommand.search(n)) return false;
  return namesCodeProject(n);
}

bool isInlineRunnableCodePreviewRequest(std::string_view request) {
  const std::string n = normalizedRoutingText(request);
  const Patterns& p = patterns();
  if (p.negatedRun.search(n)) return false;
  const std::string a = actionableClauses(n);
  const bool webCreation = p.webCreation.search(a) && p.webLanguage.search(a);
  const bool previewAsked = containsAnyPhrase(a, inlinePreviewPhrases) || p.runnablePhrasing.search(a);
  const bool gameDemo = p.gameCommand.search(a) && p.gameWord.search(a) && p.playable.search(a);
  if (!(runnableCodeInNormalized(n) || gameDemo || (webCreation && previewAsked))) return false;
  if (p.outwardAction.search(a) || p.workspaceWord.search(a) || containsAnyPhrase(a, localAppPhrases)) return false;
  if (p.languageName.search(a) || p.goPhrasing.search(a)) return false;
  return !p.sourceFileName.search(a);
}

bool isGeneralFileEditingAvailabilityQuestion(std::string_view request) {
  const std::string n = normalizedRoutingText(request);
  if (n.empty() || !containsAnyPhrase(n, fileEditingPhrases)) return false;
  if (!startsWithAnyPhrase(n, fileEditingQuestionPrefixes)) return false;
  return !patterns().followUpAction.search(n);
}

bool isExplicitReadOnlyStatusQuestion(std::string_view request) {
  const std::string n = normalizedRoutingText(request);
  return containsAnyPhrase(n, statusPhrases) && containsAnyPhrase(n, readOnlyPhrases);
}

bool isSuppliedProseTransformation(std::string_view request) {
  const std::string n = normalizedRoutingText(request);
  const std::size_t colon = n.find(':');
  if (colon == std::string::npos) return false;
  if (trimWhitespaceAndNewlines(std::string_view(n).substr(colon + 1)).empty()) return false;
  const std::string_view h = std::string_view(n).substr(0, colon);
  if (!patterns().proseTransformation.search(h)) return false;
  return !patterns().toolWord.search(h);
}

}  // namespace kivo::KivoSurfaceRoutingPolicy
