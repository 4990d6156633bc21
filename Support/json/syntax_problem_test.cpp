/*
 * Checks how refused JSON texts are reported: the place, the early-end flag and the wording, each
 * compared exactly. Most refusals come from a table run through findSyntaxProblem, while separate
 * tests cover accepted texts, a text that only the codec's parser refuses, and the line and column
 * arithmetic alone. The expected reasons are largely the second parser's own words after trimming,
 * so a change in that library's messages shows up here.
 */
#include "Support/json/syntax_problem.h"

#include <gtest/gtest.h>

#include "Support/json/codec.h"
#include "Support/json/value.h"

namespace support::json {
namespace {

TEST(SyntaxProblem, AnAcceptedTextHasNone) {
  for (const char* text : {"{}", " [1, 2.5, \"x\", null] \n", "\"\xC3\xA9\"", "-0"}) {
    EXPECT_EQ(findSyntaxProblem(text), std::nullopt) << text;
  }
}

// Each refused text: where the parser stopped, and whether the text ends early.
TEST(SyntaxProblem, PlacesTheFirstErrorAndSaysWhenTheTextEndsEarly) {
  struct Case {
    const char* name;
    std::string text;
    bool empty;
    bool endsEarly;
    std::size_t offset, line, column;
    std::string reason;
  };
  // Offsets count bytes from 0, columns count characters from 1. In the control character case
  // seven bytes precede the failing one, but é takes two of them, so offset 7 is column 7. A text
  // cut short fails at its own size: the 19 bytes of the first cut object give offset 19, column
  // 20. Blank texts have no reason, since they return before the second parser runs.
  const Case cases[] = {
      {"nothing", "", true, true, 0, 1, 1, ""},
      {"blank", " \n ", true, true, 3, 2, 2, ""},
      {"cut inside an object", R"({"schemaVersion": 1)", false, true, 19, 1, 20, "expected '}'"},
      {"cut after a key", "{\n  \"a\"", false, true, 7, 2, 6, "expected ':'"},
      {"cut inside a string", R"({"a": "xy)", false, true, 9, 1, 10, "a string is not closed"},
      {"cut in an array on a later line", "{\"a\":1,\n \"b\": [1, 2\n", false, true, 20, 3, 1, "expected ']'"},
      {"missing colon", R"({"a" 1})", false, false, 5, 1, 6, "unexpected number literal; expected ':'"},
      {"trailing comma", "[1,2,]", false, false, 5, 1, 6, "unexpected ']'; expected '[', '{', or a literal"},
      {"text after the value", "{\"a\":1}}", false, false, 7, 1, 8, "unexpected '}'; expected end of input"},
      {"bad literal", "{\"a\":tru}", false, false, 8, 1, 9, "invalid literal"},
      {"control character, columns counted in characters", "{\"\xC3\xA9\":\"\x01\"}", false, false, 7, 1, 7,
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
      {"byte order mark", "\xEF\xBB\xBF{}", false, false, 0, 1, 1, "a byte order mark (U+FEFF) begins the text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SyntaxProblem> problem = findSyntaxProblem(c.text);
    // ASSERT, because the lines below dereference the optional; a failure here also ends the loop
    // for the remaining cases.
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->empty, c.empty);
    EXPECT_EQ(problem->endsEarly, c.endsEarly);
    ASSERT_TRUE(problem->position.has_value());
    EXPECT_EQ(problem->position->offset, c.offset);
    EXPECT_EQ(problem->position->line, c.line);
    EXPECT_EQ(problem->position->column, c.column);
    EXPECT_EQ(problem->reason, c.reason);
  }
}

// What only the codec's parser refuses still gets a reason, without a place.
TEST(SyntaxProblem, WhatOnlyTheCodecRefusesHasAReasonWithoutAPlace) {
  // The brackets balance, so the second parser finds no error and only the depth limit of
  // simdjson, 1024 by default, refuses the text. That leaves the position unset and takes the
  // reason from the error code.
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  EXPECT_THROW((void)parse(deep), DecodingError);
  const std::optional<SyntaxProblem> problem = findSyntaxProblem(deep);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->position, std::nullopt);
  EXPECT_FALSE(problem->endsEarly);
  EXPECT_EQ(problem->reason, "objects and arrays are nested more deeply than the reader takes");
}

TEST(SyntaxProblem, APositionCountsLinesAndCharacters) {
  // Bytes: a 0, newline 1, é 2-3, t 4, € 5-7, newline 8, z 9. Before offset 5 the second line
  // holds é and t, hence column 3; offset 100 is clamped to 10, just after z.
  const std::string text = "a\n\xC3\xA9t\xE2\x82\xAC\nz";
  const TextPosition euro = positionOf(text, 5);
  EXPECT_EQ(euro.line, 2u);
  EXPECT_EQ(euro.column, 3u);
  const TextPosition past = positionOf(text, 100);
  EXPECT_EQ(past.offset, text.size());
  EXPECT_EQ(past.line, 3u);
  EXPECT_EQ(past.column, 2u);
}

}  // namespace
}  // namespace support::json
