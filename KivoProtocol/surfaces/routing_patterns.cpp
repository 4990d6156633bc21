/*
 * Searches text for a fixed set of patterns by walking hand-built steps instead of running a
 * regular expression engine. A search picks the positions where a match could begin, from facts
 * the constructor worked out, and matchFrom then backtracks through the steps from there. As a
 * cheaper first test, literalTables gives patterns bits for words they cannot match without, and a
 * caller holding the result of routingLiteralsIn can rule a pattern out without scanning. The
 * functions at the end repair UTF-8, collapse white space and break sentences, and share the
 * matcher's idea of white space.
 */
#include "KivoProtocol/surfaces/routing_patterns.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "KivoProtocol/surfaces/phrase_set.h"
#include "Support/text/icu_strings.h"
#include "Support/text/whitespace.h"

namespace kivo::surfaces {

// One step of a pattern. Matching backtracks over every way a step can match, so a search finds
// a match whenever the expression has one.
struct RoutingPattern::Piece {
  enum class Kind {
    start,          // ^
    boundary,       // \b
    literals,       // (?:a|b|c), each exact bytes
    spaces,         // \s+ (minimum 1) or \s* (minimum 0)
    optional,       // (?:...)?
    alternation,    // (?:...|...)
    notWordBefore,  // (?<![\w])
    notWordAfter,   // (?![\w])
    anyRun,         // .+
    fileName,       // (?:^|[\s/])[\w.-]+\.(?:ext|...)
  };
  Kind kind;
  // The choices of a literals step, or the extensions of a fileName step without their dot. They
  // are views, so the bytes must outlive the pattern.
  std::vector<std::string_view> literals;
  // Read by the spaces step alone; anyRun has its minimum of one character built in.
  std::size_t minimum = 1;
  // Nested sequences: exactly one for an optional group, one per branch for an alternation.
  std::vector<Sequence> alternatives;
};

namespace {

using Piece = RoutingPattern::Piece;
using Sequence = RoutingPattern::Sequence;
using Kind = Piece::Kind;

// ---- Characters, as ICU's matcher classifies them ------------------------------------------

// The scalar starting at `at` (well-formed text) and its length.
char32_t scalarAt(std::string_view text, std::size_t at, std::size_t& length) {
  // Needs at < text.size(). ASCII is answered without ICU, as nearly all routing text is ASCII.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(at);
  UChar32 s = 0;
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), s);
  length = static_cast<std::size_t>(i) - at;
  // U8_NEXT gives a negative value for ill-formed bytes but still moves on, so a loop over the
  // text makes progress and sees U+FFFD there.
  return s < 0 ? 0xFFFD : static_cast<char32_t>(s);
}

// The scalar ending at `end` and where it starts.
char32_t scalarBefore(std::string_view text, std::size_t end, std::size_t& start) {
  // Needs end > 0, as the byte before it is read at once. The result mirrors scalarAt, with U+FFFD
  // for ill-formed bytes.
  const auto c = static_cast<unsigned char>(text[end - 1]);
  if (c < 0x80) {
    start = end - 1;
    return c;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(end);
  UChar32 s = 0;
  U8_PREV(bytes, 0, i, s);
  start = static_cast<std::size_t>(i);
  return s < 0 ? 0xFFFD : static_cast<char32_t>(s);
}

// Follows the Unicode meaning of \w: letters, marks, decimal digits and connector punctuation such
// as the underscore. The two zero-width joiners count as well, since they occur inside words of
// some scripts.
bool isWord(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (c == 0x200C || c == 0x200D) return true;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(u);
  return (U_GC_M_MASK & U_MASK(type)) != 0 || type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION;
}

// Combining and format characters: a word boundary looks through them.
bool isTransparent(char32_t c) {
  // No ASCII character is a combining or format character, so the property lookups are skipped for
  // them.
  if (c < 0x80) return false;
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) || u_charType(u) == U_FORMAT_CHAR;
}

// The range from tab to carriage return takes in line feed, vertical tab and form feed.
bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return support::text::isWhitespaceOrNewline(c);
}

// These are the characters at which "." stops; vertical tab and form feed are among them, through
// the range 0x0A to 0x0D.
bool isLineTerminator(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// True where exactly one side is a word character; both ends of the text count as non-word. In
// "run" followed by U+0301 and a blank, offset 3 is no boundary because the mark belongs to the
// "n". Offset 5 is one: the look back passes over the two-byte mark, finds "n", and the blank is
// no word character.
bool wordBoundaryAt(std::string_view text, std::size_t at) {
  bool here = false;
  if (at < text.size()) {
    std::size_t length = 0;
    const char32_t c = scalarAt(text, at, length);
    if (isTransparent(c)) return false;
    here = isWord(c);
  }
  bool before = false;
  std::size_t end = at;
  while (end > 0) {
    std::size_t start = 0;
    const char32_t p = scalarBefore(text, end, start);
    if (!isTransparent(p)) {
      before = isWord(p);
      break;
    }
    end = start;
  }
  return here != before;
}

// The end of the run of white space starting at `at`, and how many scalars it holds.
std::size_t spaceRunEnd(std::string_view text, std::size_t at, std::size_t& count) {
  // Counts scalars, not bytes: one U+3000 adds 1 although it moves the position by three. When
  // nothing is found the count is 0 and the position comes back unchanged.
  count = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    if (!isSpace(scalarAt(text, at, length))) break;
    at += length;
    ++count;
  }
  return at;
}

// ---- Matching ------------------------------------------------------------------------------

struct Continuation {
  // What remains to be matched once an inner sequence is used up: the enclosing sequence, the
  // piece to resume at and, through next, whatever encloses that. The nodes live on the stack of
  // the calls that made them, which is enough because an inner match returns before its caller
  // does.
  const Sequence* sequence;
  std::size_t index;
  const Continuation* next;
};

// Answers whether pieces i onwards of s, and then everything in k, can match from byte offset at.
// Each step calls this again for the rest instead of returning where it ended, and that is how a
// later failure makes an earlier step try another length. The recursion gets deeper with the
// pattern's pieces, not with the length of the text.
bool matchFrom(std::string_view text, const Sequence& s, std::size_t i, std::size_t at, const Continuation* k);

bool continueAt(std::string_view text, std::size_t at, const Continuation* k) {
  // No continuation left means the outermost sequence has ended, so the whole pattern matched.
  if (k == nullptr) return true;
  return matchFrom(text, *k->sequence, k->index, at, k->next);
}

// [\w.-]+\.(?:ext|...) with the run starting at `run`; [\w.-]+ gives back characters until a
// "." and an extension follow it.
bool fileNameRunAt(std::string_view text, const Piece& piece, const Sequence& s, std::size_t i, std::size_t run,
                   const Continuation* k) {
  const auto inRun = [](char32_t c) { return c == '.' || c == '-' || isWord(c); };
  std::size_t end = run;
  while (end < text.size()) {
    std::size_t length = 0;
    if (!inRun(scalarAt(text, end, length))) break;
    end += length;
  }
  // Begins one past the run's start because the name before the dot needs at least one character,
  // so ".py" alone is no file name. Dots are tried from the left where a greedy expression would
  // go from the right; only whether a match exists matters, so the answer is the same. Searching
  // by byte works because "." never occurs inside a multi-byte character.
  for (std::size_t dot = run + 1; dot < end; ++dot) {
    if (text[dot] != '.') continue;
    for (const std::string_view extension : piece.literals) {
      // An extension that fits is not final. In "main.cpp" the extension "c" fits first, but the
      // boundary that follows it fails before "p", so the loop goes on until "cpp" succeeds.
      if (text.compare(dot + 1, extension.size(), extension) == 0 &&
          matchFrom(text, s, i + 1, dot + 1 + extension.size(), k)) {
        return true;
      }
    }
  }
  return false;
}

// (?:^|[\s/]) then the file name.
bool fileNameAt(std::string_view text, const Piece& piece, const Sequence& s, std::size_t i, std::size_t at,
                const Continuation* k) {
  // At offset 0 the name may begin without a separator. If that fails the first character may
  // itself be the separator, as in "/main.py", so the code goes on. In "src/main.py" the match
  // comes from offset 3, where the slash is consumed and the run begins at 4.
  if (at == 0 && fileNameRunAt(text, piece, s, i, 0, k)) return true;
  if (at >= text.size()) return false;
  std::size_t length = 0;
  const char32_t c = scalarAt(text, at, length);
  return (isSpace(c) || c == '/') && fileNameRunAt(text, piece, s, i, at + length, k);
}

bool matchFrom(std::string_view text, const Sequence& s, std::size_t i, std::size_t at, const Continuation* k) {
  // An inner sequence that ends hands over to its enclosing one; only the outermost end is a
  // match.
  if (i == s.size()) return continueAt(text, at, k);
  const Piece& piece = s[i];
  switch (piece.kind) {
    case Kind::start: return at == 0 && matchFrom(text, s, i + 1, at, k);
    case Kind::boundary: return wordBoundaryAt(text, at) && matchFrom(text, s, i + 1, at, k);
    case Kind::literals:
      // Guards the text[at] below. The comparison of first bytes is a cheap filter and relies on
      // literals not being empty.
      if (at >= text.size()) return false;
      for (const std::string_view literal : piece.literals) {
        if (text[at] == literal[0] && text.compare(at, literal.size(), literal) == 0 &&
            matchFrom(text, s, i + 1, at + literal.size(), k)) {
          return true;
        }
      }
      return false;
    case Kind::spaces: {
      // Greedy, giving back one scalar at a time.
      std::vector<std::size_t> ends{at};
      while (ends.back() < text.size()) {
        std::size_t length = 0;
        if (!isSpace(scalarAt(text, ends.back(), length))) break;
        ends.push_back(ends.back() + length);
      }
      // With three blanks ends has four entries, and a minimum of 1 tries n = 3, 2 and 1. With a
      // minimum of 0 it would also try ends[0], matching no white space at all. If the run is
      // shorter than the minimum, the loop body never runs and the step fails.
      for (std::size_t n = ends.size(); n-- > piece.minimum;) {
        if (matchFrom(text, s, i + 1, ends[n], k)) return true;
      }
      return false;
    }
    case Kind::optional: {
      // The group is matched as a sequence of its own that resumes here at the next piece. So a
      // group that fits but leaves the rest unmatched is undone, and the line after next tries the
      // pattern without it.
      const Continuation rest{&s, i + 1, k};
      if (matchFrom(text, piece.alternatives.front(), 0, at, &rest)) return true;
      return matchFrom(text, s, i + 1, at, k);
    }
    case Kind::alternation: {
      // Each branch resumes at the same next piece, so a branch that fits is dropped for a later
      // one if the rest then fails.
      const Continuation rest{&s, i + 1, k};
      for (const Sequence& alternative : piece.alternatives) {
        if (matchFrom(text, alternative, 0, at, &rest)) return true;
      }
      return false;
    }
    case Kind::notWordBefore: {
      // Looks at the one scalar before, without passing over combining marks as a word boundary
      // does. For "c++" it refuses "objc++", where "j" stands before the "c".
      if (at > 0) {
        std::size_t start = 0;
        if (isWord(scalarBefore(text, at, start))) return false;
      }
      return matchFrom(text, s, i + 1, at, k);
    }
    case Kind::notWordAfter: {
      // \b cannot do this job after "c++": between "+" and a blank, or at the end of the text,
      // neither side is a word character, so there is no boundary. This step accepts both and
      // refuses "c++x".
      if (at < text.size()) {
        std::size_t length = 0;
        if (isWord(scalarAt(text, at, length))) return false;
      }
      return matchFrom(text, s, i + 1, at, k);
    }
    case Kind::anyRun: {
      // The offset before any character is not stored, which is what makes this .+ and not .*. The
      // longest run is tried first: in "turn a into b" it takes everything after "turn", then
      // gives characters back until it ends at offset 7, where "into" begins.
      std::size_t end = at;
      std::vector<std::size_t> ends;
      while (end < text.size()) {
        std::size_t length = 0;
        if (isLineTerminator(scalarAt(text, end, length))) break;
        end += length;
        ends.push_back(end);
      }
      for (std::size_t n = ends.size(); n-- > 0;) {
        if (matchFrom(text, s, i + 1, ends[n], k)) return true;
      }
      return false;
    }
    case Kind::fileName: return fileNameAt(text, piece, s, i, at, k);
  }
  // Every kind returns inside the switch; this line is for the compiler.
  return false;
}

// Where matches of a sequence can start: only at the text's start, anywhere, or at the bytes
// set in `bytes`. Returns false when the sequence may match empty from here.
struct Starts {
  // Starts out true and is cleared by the first piece that can consume text without a ^ before it.
  bool anchored = true;
  bool anywhere = false;
  // Indexed by the value of a byte, so it must have room for 256 entries.
  bool* bytes;
};

void startsOf(const Sequence& s, std::size_t i, Starts& starts);

// Adds what the piece at i allows and looks further only where the piece consumes nothing. Adding
// too many positions merely costs time, but one left out would make search miss matches, so a new
// kind of piece has to be handled here with care.
void startsOfPiece(const Sequence& s, std::size_t i, Starts& starts) {
  const Piece& piece = s[i];
  switch (piece.kind) {
    case Kind::start: return;  // anchored: nothing to add
    case Kind::boundary:
    case Kind::notWordBefore:
    case Kind::notWordAfter: startsOf(s, i + 1, starts); return;
    case Kind::literals:
      starts.anchored = false;
      for (const std::string_view literal : piece.literals) starts.bytes[static_cast<unsigned char>(literal[0])] = true;
      return;
    case Kind::optional:
      // The group may be absent, so both its own first bytes and those of what follows it are
      // possible starts.
      startsOf(piece.alternatives.front(), 0, starts);
      startsOf(s, i + 1, starts);
      return;
    case Kind::alternation:
      for (const Sequence& alternative : piece.alternatives) startsOf(alternative, 0, starts);
      return;
    case Kind::spaces:
    case Kind::anyRun:
    case Kind::fileName: starts.anchored = false; starts.anywhere = true; return;
  }
}

// Results gather in starts across calls, which lets the constructor run all alternatives into the
// same record.
void startsOf(const Sequence& s, std::size_t i, Starts& starts) {
  if (i == s.size()) {
    // An empty remainder: the enclosing sequence decides (only optional groups get here, and
    // every pattern goes on with a piece that consumes).
    return;
  }
  startsOfPiece(s, i, starts);
}

// ---- Building ------------------------------------------------------------------------------

Piece start() { return {Kind::start, {}, 1, {}}; }
Piece boundary() { return {Kind::boundary, {}, 1, {}}; }
// The list is copied into the piece, but only as views; the bytes they point to are string
// literals, which last as long as the program.
Piece words(std::initializer_list<std::string_view> literals) { return {Kind::literals, literals, 1, {}}; }
// A minimum of 0 is for \s*, as after "help me code:", where the request may follow the colon
// directly.
Piece spaces(std::size_t minimum = 1) { return {Kind::spaces, {}, minimum, {}}; }
Piece optional(Sequence s) { return {Kind::optional, {}, 1, {std::move(s)}}; }
Piece anyOf(std::vector<Sequence> alternatives) { return {Kind::alternation, {}, 1, std::move(alternatives)}; }
Piece notWordBefore() { return {Kind::notWordBefore, {}, 1, {}}; }
Piece notWordAfter() { return {Kind::notWordAfter, {}, 1, {}}; }
Piece anyRun() { return {Kind::anyRun, {}, 1, {}}; }
Piece fileName(std::initializer_list<std::string_view> extensions) { return {Kind::fileName, extensions, 1, {}}; }

// \b(?:a|b|...)\b
Sequence wholeWord(std::initializer_list<std::string_view> literals) { return {boundary(), words(literals), boundary()}; }
// (?<![\w])literal(?![\w])
Sequence standalone(std::string_view literal) { return {notWordBefore(), words({literal}), notWordAfter()}; }

// Takes a byte, not a scalar. Bytes of multi-byte characters give false, so a caller may skip work
// on true but must not conclude "no word character" from false.
bool isASCIIWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a sequence can only match at a word character that follows no word character: it
// opens with \b (or a look-behind refusing one) before literals that start with ASCII word bytes.
bool startsAWord(const Sequence& s) {
  if (s.size() < 2) return false;
  if (s[0].kind != Kind::boundary && s[0].kind != Kind::notWordBefore) return false;
  // An opening group fails this test even if its branches begin with letters. That holds for "i
  // can play" in playable, so the whole pattern goes without the shortcut.
  if (s[1].kind != Kind::literals) return false;
  for (const std::string_view literal : s[1].literals) {
    if (!isASCIIWordByte(static_cast<unsigned char>(literal[0]))) return false;
  }
  return true;
}

}  // namespace

RoutingPattern::RoutingPattern(std::string_view expression, std::vector<Sequence> alternatives)
    : expression_(expression), alternatives_(std::move(alternatives)) {
  Starts starts{true, false, firstBytes_};
  // Each alternative adds its starts to the same record, so firstBytes_ ends up as the union and
  // anchored_ stays true only if every alternative begins with ^.
  for (const Sequence& alternative : alternatives_) startsOf(alternative, 0, starts);
  anchored_ = starts.anchored;
  anyPosition_ = starts.anywhere;
  // The shortcut needs all alternatives to qualify, because search applies it to a position before
  // it knows which of them would match there.
  wordStart_ = !anchored_ && !anyPosition_;
  for (const Sequence& alternative : alternatives_) wordStart_ = wordStart_ && startsAWord(alternative);
}

// Piece is complete only in this file, so the code that destroys the pieces has to be here too.
RoutingPattern::~RoutingPattern() = default;

// Tells whether a match exists, not where. Empty text still gets one attempt at offset 0, where
// each piece checks the length before it reads.
bool RoutingPattern::search(std::string_view utf8) const {
  const auto matchesAt = [&](std::size_t at) {
    for (const Sequence& alternative : alternatives_) {
      if (matchFrom(utf8, alternative, 0, at, nullptr)) return true;
    }
    return false;
  };
  // The start is always tried: an anchored alternative may sit beside unanchored ones.
  if (matchesAt(0)) return true;
  if (anchored_) return false;
  for (std::size_t at = 1; at < utf8.size(); ++at) {
    const auto byte = static_cast<unsigned char>(utf8[at]);
    // With any start allowed, bytes of the form 10xxxxxx are passed over because they continue a
    // character and decoding must begin at its first byte. Otherwise only bytes that can open an
    // alternative are tried.
    if (anyPosition_ ? (byte & 0xC0) != 0x80 : firstBytes_[byte]) {
      // An ASCII word byte before it: no word starts here.
      if (wordStart_ && isASCIIWordByte(static_cast<unsigned char>(utf8[at - 1]))) continue;
      if (matchesAt(at)) return true;
    }
  }
  // Every pattern consumes at least one character, so nothing matches at the very end.
  return false;
}

// The present bits must come from the same text, or a match can be missed. A pattern without needs
// is searched in full, and one whose needs are all absent is answered without looking at the text.
bool RoutingPattern::search(std::string_view utf8, std::uint64_t present) const {
  if (needs_ != 0 && (needs_ & present) == 0) return false;
  return search(utf8);
}

// Gives one list per alternative, of which at least one literal must occur for that alternative to
// match. Long literals are preferred because they turn up by chance less often. For "go code" in
// goPhrasing, "go" has length 2 and the shortest of code, program and script has 4, so the second
// list wins. The spans point into this pattern's own pieces and are valid only while it lives in
// place.
std::vector<std::span<const std::string_view>> RoutingPattern::neededLiterals() const {
  std::vector<std::span<const std::string_view>> needed;
  for (const Sequence& alternative : alternatives_) {
    // The piece outside any optional group whose shortest literal is longest.
    const Piece* best = nullptr;
    std::size_t bestLength = 0;
    for (const Piece& piece : alternative) {
      // Literals inside optional groups and alternations are not considered, since no single one
      // of them has to occur.
      if (piece.kind != Kind::literals && piece.kind != Kind::fileName) continue;
      std::size_t shortest = static_cast<std::size_t>(-1);
      for (const std::string_view literal : piece.literals) shortest = std::min(shortest, literal.size());
      // On a tie the earlier piece stays: for "in go" both have length 2, and "in" is kept.
      if (best == nullptr || shortest > bestLength) {
        best = &piece;
        bestLength = shortest;
      }
    }
    // An empty span says that nothing could be required of this alternative, and it keeps its
    // place so that the list still follows the alternatives.
    needed.push_back(best ? std::span<const std::string_view>(best->literals) : std::span<const std::string_view>());
  }
  return needed;
}

// literalTables hands out bit numbers in this order, and only to the patterns listed here.
std::vector<const RoutingPattern*> RoutingPatterns::all() const {
  return {&negatedClause,  &contrast,         &creationVerb, &codeWord,         &projectNoun,   &programNoun,
          &languageName,   &negatedCreation,  &projectCommand, &negatedRun,     &webCreation,   &webLanguage,
          &runnablePhrasing, &gameCommand,    &gameWord,     &playable,         &outwardAction, &workspaceWord,
          &goPhrasing,     &sourceFileName,   &followUpAction, &proseTransformation, &toolWord};
}

const RoutingPatterns& routingPatterns() {
  // Each entry gives the expression as text and the same thing as pieces. Search works from the
  // pieces alone, so a change to one must be made to the other as well. Literals are compared byte
  // for byte and are all in lower case, so text has to be lower-cased before it is searched. Built
  // once, on first use.
  static const RoutingPatterns patterns{
      .negatedClause{
          R"(^(?:do not|don't|never)\s|^no\s+(?:files?|folders?|directories|workspace|tools?|terminal|network|cloud|browser|external\s+dependencies)\b)",
          {{start(), words({"do not", "don't", "never"}), spaces()},
           {start(), words({"no"}), spaces(),
            anyOf({{words({"files", "file", "folders", "folder", "directories", "workspace", "tools", "tool",
                           "terminal", "network", "cloud", "browser"})},
                   {words({"external"}), spaces(), words({"dependencies"})}}),
            boundary()}}},
      .contrast{R"(\b(?:but|then|instead)\b)", {wholeWord({"but", "then", "instead"})}},
      .creationVerb{R"(\b(?:write|create|generate|build|make|implement|code)\b)",
                    {wholeWord({"write", "create", "generate", "build", "make", "implement", "code"})}},
      .codeWord{
          R"(\b(?:code|script|program|game|html|css|svg|python3?|javascript|typescript|js|node|swift|ruby|bash|shell|java|kotlin|rust|go)\b|(?<![\w])c\+\+(?![\w])|(?<![\w])c#(?![\w]))",
          {wholeWord({"code", "script", "program", "game", "html", "css", "svg", "python3", "python", "javascript",
                      "typescript", "js", "node", "swift", "ruby", "bash", "shell", "java", "kotlin", "rust", "go"}),
           standalone("c++"), standalone("c#")}},
      .projectNoun{R"(\b(?:app|application|project|website)\b)",
                   {wholeWord({"app", "application", "project", "website"})}},
      .programNoun{
          R"(\b(?:game|demo|program|script|tool|cli|utility|calculator|bot|server|scraper|simulator|library|package|module)\b)",
          {wholeWord({"game", "demo", "program", "script", "tool", "cli", "utility", "calculator", "bot", "server",
                      "scraper", "simulator", "library", "package", "module"})}},
      .languageName{
          R"(\b(?:python3?|swift|ruby|bash|shell|java|kotlin|rust|node|typescript|tsx|golang)\b|(?<![\w])c\+\+(?![\w])|(?<![\w])c#(?![\w]))",
          {wholeWord({"python3", "python", "swift", "ruby", "bash", "shell", "java", "kotlin", "rust", "node",
                      "typescript", "tsx", "golang"}),
           standalone("c++"), standalone("c#")}},
      .negatedCreation{
          R"(\b(?:do not|don't|never)\s+(?:create|build|make|write|edit|modify|change)\b|\bwithout\s+(?:creating|building|writing|editing|modifying|changing)\b)",
          {{boundary(), words({"do not", "don't", "never"}), spaces(),
            words({"create", "build", "make", "write", "edit", "modify", "change"}), boundary()},
           {boundary(), words({"without"}), spaces(),
            words({"creating", "building", "writing", "editing", "modifying", "changing"}), boundary()}}},
      .projectCommand{R"(^(?:no\s+)?(?:please\s+)?(?:make|create|build|implement|develop|code)\b)",
                      {{start(), optional({words({"no"}), spaces()}), optional({words({"please"}), spaces()}),
                        words({"make", "create", "build", "implement", "develop", "code"}), boundary()}}},
      .negatedRun{R"(\b(?:do not|don't|never)\s+(?:run|execute)\b|\bwithout\s+(?:running|executing)\b)",
                  {{boundary(), words({"do not", "don't", "never"}), spaces(), words({"run", "execute"}), boundary()},
                   {boundary(), words({"without"}), spaces(), words({"running", "executing"}), boundary()}}},
      .webCreation{
          R"(^(?:help me code:\s*)?(?:please\s+)?(?:(?:write|create|generate|build|make|implement|code|fix|refine|update)\b|(?:turn|convert)\b.+\binto\b))",
          {{start(), optional({words({"help me code:"}), spaces(0)}), optional({words({"please"}), spaces()}),
            anyOf({{words({"write", "create", "generate", "build", "make", "implement", "code", "fix", "refine",
                           "update"}),
                    boundary()},
                   {words({"turn", "convert"}), boundary(), anyRun(), boundary(), words({"into"}), boundary()}})}}},
      .webLanguage{R"(\b(?:html|css|javascript|svg)\b)", {wholeWord({"html", "css", "javascript", "svg"})}},
      .runnablePhrasing{
          R"(\brunnable\b|\b(?:i|we)\s+can\s+run\s+(?:it\s+)?in\s+(?:html|javascript)\b|\b(?:one|a single)\s+(?:complete\s+)?(?:html|css|javascript|svg)\s+(?:code\s+)?fence\b)",
          {wholeWord({"runnable"}),
           {boundary(), words({"i", "we"}), spaces(), words({"can"}), spaces(), words({"run"}), spaces(),
            optional({words({"it"}), spaces()}), words({"in"}), spaces(), words({"html", "javascript"}), boundary()},
           {boundary(), words({"one", "a single"}), spaces(), optional({words({"complete"}), spaces()}),
            words({"html", "css", "javascript", "svg"}), spaces(), optional({words({"code"}), spaces()}),
            words({"fence"}), boundary()}}},
      .gameCommand{R"(^(?:please\s+)?(?:make|create|build|write|code|generate)\b)",
                   {{start(), optional({words({"please"}), spaces()}),
                     words({"make", "create", "build", "write", "code", "generate"}), boundary()}}},
      .gameWord{R"(\b(?:snake|game)\b)", {wholeWord({"snake", "game"})}},
      .playable{
          R"(\b(?:demo|playable|preview)\b|\b(?:i\s+can|let\s+me|you\s+can|for\s+me\s+to)\s+play\b|\bgame\s+to\s+play\b|\bsnake\s+game\b)",
          {wholeWord({"demo", "playable", "preview"}),
           {boundary(),
            anyOf({{words({"i"}), spaces(), words({"can"})},
                   {words({"let"}), spaces(), words({"me"})},
                   {words({"you"}), spaces(), words({"can"})},
                   {words({"for"}), spaces(), words({"me"}), spaces(), words({"to"})}}),
            spaces(), words({"play"}), boundary()},
           {boundary(), words({"game"}), spaces(), words({"to"}), spaces(), words({"play"}), boundary()},
           {boundary(), words({"snake"}), spaces(), words({"game"}), boundary()}}},
      .outwardAction{R"(\b(?:email|send|upload|publish|deploy|install)\b)",
                     {wholeWord({"email", "send", "upload", "publish", "deploy", "install"})}},
      .workspaceWord{
          R"(\b(?:workspaces?|folders?|director(?:y|ies)|repos?|repositories|codebases?|projects?|files?|paths?|desktop|downloads)\b)",
          {wholeWord({"workspaces", "workspace", "folders", "folder", "directory", "directories", "repos", "repo",
                      "repositories", "codebases", "codebase", "projects", "project", "files", "file", "paths", "path",
                      "desktop", "downloads"})}},
      .goPhrasing{R"(\bgo\s+(?:code|program|script)\b|\bin\s+go\b)",
                  {{boundary(), words({"go"}), spaces(), words({"code", "program", "script"}), boundary()},
                   {boundary(), words({"in"}), spaces(), words({"go"}), boundary()}}},
      .sourceFileName{
          R"((?:^|[\s/])[\w.-]+\.(?:py|swift|rb|sh|java|kt|rs|go|c|cc|cpp|h|hpp|ts|tsx|jsx|js|html?|css|svg|cs)\b)",
          {{fileName({"py", "swift", "rb", "sh", "java", "kt", "rs", "go", "c", "cc", "cpp", "h", "hpp", "ts", "tsx",
                      "jsx", "js", "html", "htm", "css", "svg", "cs"}),
            boundary()}}},
      .followUpAction{
          R"(\b(?:and then|then|and)\s+(?:run|test|build|edit|modify|change|write|create|save|fix|inspect|open|delete|update|rename|move|remove|add|apply|replace|implement|search|read|review|compare|summarize|summarise|verify)\b)",
          {{boundary(), words({"and then", "then", "and"}), spaces(),
            words({"run",     "test",    "build",   "edit",    "modify",  "change",    "write",     "create",
                   "save",    "fix",     "inspect", "open",    "delete",  "update",    "rename",    "move",
                   "remove",  "add",     "apply",   "replace", "implement", "search", "read",      "review",
                   "compare", "summarize", "summarise", "verify"}),
            boundary()}}},
      .proseTransformation{
          R"(^(?:please\s+)?(?:summarize|summarise|rewrite|rephrase|translate|review)\s+(?:this|the following|the provided)\s+(?:(?:project|status|team|work)\s+)?(?:update|message|sentence|text|paragraph|passage|report)\b)",
          {{start(), optional({words({"please"}), spaces()}),
            words({"summarize", "summarise", "rewrite", "rephrase", "translate", "review"}), spaces(),
            words({"this", "the following", "the provided"}), spaces(),
            optional({words({"project", "status", "team", "work"}), spaces()}),
            words({"update", "message", "sentence", "text", "paragraph", "passage", "report"}), boundary()}}},
      .toolWord{
          R"(\b(?:files?|folders?|workspace|repo|repository|editor|workpad|save|write|open|run|execute|send|publish|upload)\b)",
          {wholeWord({"files", "file", "folders", "folder", "workspace", "repo", "repository", "editor", "workpad",
                      "save", "write", "open", "run", "execute", "send", "publish", "upload"})}},
  };
  return patterns;
}

namespace {

// One phrase table per pattern alternative, in the order of RoutingPatterns::all(); a pattern
// gets its bits only when every one of its alternatives has literals it needs.
const std::vector<std::span<const std::string_view>>& literalTables() {
  // Runs once, and as a side effect gives the patterns their bits. A table's place in the list is
  // its bit number, so the list and the bits are made in the same loop and the list must not be
  // reordered later.
  static const std::vector<std::span<const std::string_view>> tables = [] {
    std::vector<std::span<const std::string_view>> out;
    for (const RoutingPattern* pattern : routingPatterns().all()) {
      const auto needed = pattern->neededLiterals();
      bool complete = true;
      // One alternative without needed literals spoils the filter for the whole pattern, as that
      // alternative could match when none of the others' words occur. This is the case for
      // webCreation, whose verbs all sit inside groups.
      for (const auto& literals : needed) complete = complete && !literals.empty();
      // A pattern that would exceed the limit is passed over whole, since bits for only some of
      // its alternatives would hide matches of the others. The limit must not go beyond 64, the
      // width of the bit set.
      if (!complete || out.size() + needed.size() > kRoutingLiteralTablesLimit) continue;
      std::uint64_t bits = 0;
      for (const auto& literals : needed) {
        // The bit is taken before the table is added, so it equals the index the table is about to
        // get. A pattern with two alternatives that comes first gets bits 0 and 1, together the
        // value 3.
        bits |= std::uint64_t{1} << out.size();
        out.push_back(literals);
      }
      // Set after the loop, so the pattern receives the bits of all its alternatives at once.
      pattern->assignLiteralBits(bits);
    }
    return out;
  }();
  return tables;
}

}  // namespace

// The first call also gives the patterns their bits, through literalTables.
const std::vector<std::span<const std::string_view>>& routingLiteralTables() { return literalTables(); }

std::uint64_t routingLiteralsIn(std::string_view utf8) {
  // Built once from the same list that numbered the bits, so that what is found here can be passed
  // to search as its present argument for the same text.
  static const PhraseSet index(literalTables());
  return index.tablesFound(utf8);
}

// ---- Replacements --------------------------------------------------------------------------

bool isWellFormed(std::string_view utf8) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    // Eight ASCII bytes at a time.
    if (at + 8 <= utf8.size()) {
      // The bytes are copied because the offset need not be aligned for a 64-bit read. The mask
      // picks the top bit of each byte, so the result is zero exactly when all eight are ASCII,
      // whatever the machine's byte order.
      std::uint64_t word = 0;
      std::memcpy(&word, utf8.data() + at, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        at += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(utf8[at]) < 0x80) {
      ++at;
      continue;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    auto i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(bytes, i, static_cast<int32_t>(utf8.size()), c);
    // A negative scalar is ICU's sign for an ill-formed or cut-off sequence; one is enough to
    // decide.
    if (c < 0) return false;
    at = static_cast<std::size_t>(i);
  }
  return true;
}

// Text that is already well formed is copied as it is; only the rest pays for the way through
// UTF-16 and back.
std::string wellFormed(std::string_view utf8) {
  if (isWellFormed(utf8)) return std::string(utf8);
  return support::text::detail::toUTF8(support::text::detail::toUTF16(utf8));
}

// Gives back at itself when no white space begins there or the text ends. The offset must be at
// the start of a character.
std::size_t whiteSpaceRunEnd(std::string_view utf8, std::size_t at) {
  std::size_t count = 0;
  return spaceRunEnd(utf8, at, count);
}

std::string collapseWhiteSpaceRuns(std::string_view input) {
  // Owns the repaired text that the view below may point to, so it has to live as long as the
  // loop.
  std::string converted;
  std::string_view text = input;
  if (!isWellFormed(input)) {
    converted = wellFormed(input);
    text = converted;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // Everything before this offset is already in out. Unchanged stretches are appended in one piece
  // when the next run is found.
  std::size_t copied = 0;
  while (at < text.size()) {
    // Going forward one byte at a time is fine inside multi-byte characters: their later bytes lie
    // between 0x80 and 0xBF and so never look like one of the starting bytes tested here.
    const auto byte = static_cast<unsigned char>(text[at]);
    // Only these bytes can start a White_Space scalar.
    if (byte != ' ' && !(byte >= '\t' && byte <= '\r') && byte != 0xC2 && byte != 0xE1 && byte != 0xE2 &&
        byte != 0xE3) {
      ++at;
      continue;
    }
    // A lone blank before a character that is plainly not white space stays as it is.
    if (byte == ' ' && (at + 1 == text.size() || (static_cast<unsigned char>(text[at + 1]) < 0x80 &&
                                                  !isSpace(static_cast<unsigned char>(text[at + 1]))))) {
      ++at;
      continue;
    }
    // A blank before a non-ASCII character comes here too, as that character may be a no-break
    // space belonging to the same run.
    std::size_t count = 0;
    const std::size_t end = spaceRunEnd(text, at, count);
    // The starting bytes also open ordinary characters: the pound sign is C2 A3, for example, and
    // then no white space is counted.
    if (count == 0) {
      ++at;
      continue;
    }
    // For "a", blank, tab, blank, "b" the run goes from 1 to 4: "a" and one blank are written, and
    // copied becomes 4, so "b" follows at the end. Runs at either end of the text shrink to one
    // blank but are not removed.
    out.append(text.substr(copied, at - copied));
    out += ' ';
    copied = at = end;
  }
  out.append(text.substr(copied));
  return out;
}

// Puts a line break in place of the white space after a sentence sign and keeps the sign: "a. b"
// becomes "a.", a line break and "b". A sign with no white space after it breaks nothing, so
// "v1.2" stays whole.
std::string breakSentences(std::string_view input) {
  const std::string text = wellFormed(input);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = 1; at < text.size(); ++at) {
    const char before = text[at - 1];
    if (before != '.' && before != '!' && before != '?' && before != ';') continue;
    std::size_t count = 0;
    // The byte before is an ASCII sign, so a character begins at this offset and decoding from it
    // is valid.
    const std::size_t end = spaceRunEnd(text, at, count);
    if (count == 0) continue;
    out.append(text, copied, at - copied);
    out += '\n';
    copied = end;
    at = end - 1;  // the loop steps to `end`, which follows a space, not a sign
  }
  // If the text ended in a run, copied equals its size; append accepts that offset and adds
  // nothing.
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace kivo::surfaces
