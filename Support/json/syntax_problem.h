// Where a text that is not one JSON value goes wrong, for a person fixing it: the place a parser
// stops (byte offset, line and column) and what it wanted there. Only for reporting after the
// codec refused a text: validity is the codec's parser's verdict, and a text it accepts has no
// problem. The place comes from a second, position-keeping parser run on the refused text.
//
//   if (std::optional<SyntaxProblem> problem = findSyntaxProblem(text)) {
//     if (problem->position) ... problem->position->line, problem->position->column ...
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace support::json {

struct TextPosition {
  std::size_t offset = 0;  // bytes before the place; the text's size when it ended there
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in characters (UTF-8 sequences) of that line

  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

struct SyntaxProblem {
  // The text holds nothing but white space, or nothing at all.
  bool empty = false;
  // The text ends before its value is complete: cut short, or a bracket or quote never closed.
  bool endsEarly = false;
  // Where the parser stopped; absent when only the codec's parser refuses the text (a nesting
  // deeper than it takes, a number too long for it).
  std::optional<TextPosition> position;
  // What is wrong there, in the parser's plain words: "expected ':'", "unexpected '}'",
  // "invalid literal", "control character U+0001 (SOH) must be escaped to \u0001".
  std::string reason;
};

// Nothing when the codec's parser accepts `text` as one JSON value.
std::optional<SyntaxProblem> findSyntaxProblem(std::string_view text);

// The position of byte `offset` of `text` (clamped to its size).
TextPosition positionOf(std::string_view text, std::size_t offset);

}  // namespace support::json
