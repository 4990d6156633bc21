// The patterns that classify a normalised request, matched in time linear in the text. Each one
// answers exactly what its regular expression (the ICU text beside it, no flags) answers for a
// search anywhere in a well-formed UTF-8 text: `\b` is ICU's word boundary (word characters are
// Alphabetic, marks, decimal digits, connector punctuation, ZWJ and ZWNJ; combining and format
// characters never start a boundary), `\s` is White_Space and `.` stops at a line terminator.
// Callers hand in well-formed UTF-8 (every normalised request is); `wellFormed` makes it so.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::surfaces {

class RoutingPattern {
 public:
  struct Piece;
  using Sequence = std::vector<Piece>;

  RoutingPattern(std::string_view expression, std::vector<Sequence> alternatives);
  ~RoutingPattern();
  RoutingPattern(const RoutingPattern&) = delete;
  RoutingPattern& operator=(const RoutingPattern&) = delete;

  // True when a match is found anywhere in `utf8` (well-formed).
  bool search(std::string_view utf8) const;
  // The same answer, told at once when `present` (routingLiteralsIn of the same text) shows
  // that every alternative lacks a literal it needs.
  bool search(std::string_view utf8, std::uint64_t present) const;
  // The regular expression this pattern stands for.
  std::string_view expression() const noexcept { return expression_; }

  // For the shared literal index: per alternative, literals one of which every match of that
  // alternative holds (empty: none known), and the bits that index gives the alternatives.
  std::vector<std::span<const std::string_view>> neededLiterals() const;
  void assignLiteralBits(std::uint64_t bits) const { needs_ = bits; }

 private:
  std::string expression_;
  std::vector<Sequence> alternatives_;
  bool anchored_ = false;      // every alternative starts at the text's start
  bool anyPosition_ = false;   // some alternative may start anywhere
  bool firstBytes_[256] = {};  // otherwise: the bytes a match can start with
  bool wordStart_ = false;     // every match starts at an ASCII word character after a non-word one
  mutable std::uint64_t needs_ = 0;  // no bits: the shortcut is off
};

// The classifiers' patterns, built once.
struct RoutingPatterns {
  RoutingPattern negatedClause;
  RoutingPattern contrast;
  RoutingPattern creationVerb;
  RoutingPattern codeWord;
  RoutingPattern projectNoun;
  RoutingPattern programNoun;
  RoutingPattern languageName;
  RoutingPattern negatedCreation;
  RoutingPattern projectCommand;
  RoutingPattern negatedRun;
  RoutingPattern webCreation;
  RoutingPattern webLanguage;
  RoutingPattern runnablePhrasing;
  RoutingPattern gameCommand;
  RoutingPattern gameWord;
  RoutingPattern playable;
  RoutingPattern outwardAction;
  RoutingPattern workspaceWord;
  RoutingPattern goPhrasing;
  RoutingPattern sourceFileName;
  RoutingPattern followUpAction;
  RoutingPattern proseTransformation;
  RoutingPattern toolWord;

  // Every pattern above, for checking them all against their expressions.
  std::vector<const RoutingPattern*> all() const;
};
const RoutingPatterns& routingPatterns();

// Which of the literals the patterns above need occur in `utf8`, found in one pass for all of
// them; for `RoutingPattern::search(utf8, present)`.
std::uint64_t routingLiteralsIn(std::string_view utf8);
// The tables of those literals (bit i of the answer is table i), for a caller that searches them
// together with tables of its own; at most kRoutingLiteralTablesLimit.
inline constexpr std::size_t kRoutingLiteralTablesLimit = 48;
const std::vector<std::span<const std::string_view>>& routingLiteralTables();

// `utf8` with every run of white space replaced by one blank: what replacing every match of
// `kWhiteSpaceRunPattern` with " " gives.
inline constexpr std::string_view kWhiteSpaceRunPattern = R"(\s+)";
std::string collapseWhiteSpaceRuns(std::string_view utf8);

// `utf8` with every run of white space that follows ".", "!", "?" or ";" replaced by a line
// feed: what replacing every match of `kSentenceBreakPattern` with "\n" gives.
inline constexpr std::string_view kSentenceBreakPattern = R"((?<=[.!?;])\s+)";
std::string breakSentences(std::string_view utf8);

// The end of the run of white space starting at `at` in well-formed `utf8` (`at` when none).
std::size_t whiteSpaceRunEnd(std::string_view utf8, std::size_t at);

// `utf8` itself when it is well-formed UTF-8, otherwise with each maximal ill-formed
// subsequence replaced by U+FFFD, as the text facilities read it.
std::string wellFormed(std::string_view utf8);
bool isWellFormed(std::string_view utf8);

}  // namespace kivo::surfaces
