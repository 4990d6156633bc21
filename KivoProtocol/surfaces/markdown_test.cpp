/*
 * Checks the split of a message against a table of inputs with their full expected segments, then
 * the filter for unclosed blocks. Segments are compared by their defaulted equality, so a block's
 * id, language, code and closed flag must all match.
 */
#include "KivoProtocol/surfaces/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

using Segments = std::vector<KivoMarkdownSegment>;
using Block = KivoMarkdownCodeBlock;
using Prose = KivoMarkdownProse;

TEST(KivoMarkdown, Segments) {
  struct Case {
    const char* what;
    std::string text;
    Segments expected;
  };
  // Ids count lines from 0, so a fence right after "intro\n" has id 1. Prose beside a fence is
  // trimmed, while text without a fence keeps its spaces and line ends, as "  hi\n" shows.
  const Case cases[] = {
      {"empty", "", {}},
      {"no fence", "  hi\n", {Prose{"  hi\n"}}},
      {"inline code", "use ```x``` here", {Prose{"use ```x``` here"}}},
      {"block",
       "intro\n```diff\n-a\n+b\n```\noutro",
       {Prose{"intro"}, Block{1, "diff", "-a\n+b", true}, Prose{"outro"}}},
      {"info words", "```diff title=x\ny\n```", {Block{0, "diff", "y", true}}},
      {"no info", "```\ny\n```", {Block{0, std::nullopt, "y", true}}},
      {"case kept", "```Diff\ny\n```", {Block{0, "Diff", "y", true}}},
      {"closer with info", "```\ny\n``` x\nz", {Block{0, std::nullopt, "y\n``` x\nz", false}}},
      {"shorter closer", "````\ny\n```\n", {Block{0, std::nullopt, "y\n```\n", false}}},
      {"other marker", "```\ny\n~~~", {Block{0, std::nullopt, "y\n~~~", false}}},
      {"longer closer", "```\ny\n`````\nafter", {Block{0, std::nullopt, "y", true}, Prose{"after"}}},
      {"four spaces is prose", "    ```\ny\n    ```", {Prose{"    ```\ny\n    ```"}}},
      {"indent removed", "  ```\n    a\n b\nc\n  ```", {Block{0, std::nullopt, "  a\nb\nc", true}}},
      {"backtick info with backtick", "```a`b\ny\n", {Prose{"```a`b\ny\n"}}},
      {"tilde info with backtick", "~~~a`b\ny\n~~~", {Block{0, "a`b", "y", true}}},
      {"blank block dropped", "a\n```\n \n```\nb", {Prose{"a"}, Prose{"b"}}},
      {"only an empty block", "```\n```", {}},
      {"CR LF",
       "intro\r\n```diff\r\n-a\r\n```\r\noutro",
       {Prose{"intro"}, Block{1, "diff", "-a", true}, Prose{"outro"}}},
      {"CR", "intro\r```diff\r-a\r```\routro", {Prose{"intro"}, Block{1, "diff", "-a", true}, Prose{"outro"}}},
  };
  // The row's name is streamed so that a failure tells which case broke.
  for (const auto& c : cases) EXPECT_EQ(KivoMarkdown::segments(c.text), c.expected) << c.what;
}

TEST(KivoMarkdown, CodeBlocksListUnclosedOnlyWhenAsked) {
  const std::string text = "```a\n1\n```\n```b\n2";
  EXPECT_EQ(KivoMarkdown::codeBlocks(text, false), (std::vector<Block>{{0, "a", "1", true}}));
  EXPECT_EQ(KivoMarkdown::codeBlocks(text, true), (std::vector<Block>{{0, "a", "1", true}, {3, "b", "2", false}}));
}

}  // namespace
}  // namespace kivo
