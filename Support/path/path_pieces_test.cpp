/*
 * Runs both splitters over one table of paths, then checks that a zero byte is ordinary content of
 * a piece.
 */
#include "Support/path/path_pieces.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace support::path {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(PathPieces, EveryPieceOrOnlyTheNonEmptyOnes) {
  struct Case {
    std::string_view path;
    Pieces all;
    Pieces nonEmpty;
  };
  const Case cases[] = {
      {"", {""}, {}},
      {"/", {"", ""}, {}},
      {"a", {"a"}, {"a"}},
      {"/a//b/", {"", "a", "", "b", ""}, {"a", "b"}},
      {"a/./..", {"a", ".", ".."}, {"a", ".", ".."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathPieces(c.path), c.all) << c.path;
    EXPECT_EQ(nonEmptyPathPieces(c.path), c.nonEmpty) << c.path;
  }
  // The explicit length 5 keeps the bytes after the zero; from the literal alone the string would
  // end at "a".
  const std::string withNul("a\0b/c", 5);
  EXPECT_EQ(pathPieces(withNul), (Pieces{std::string_view("a\0b", 3), "c"}));
}

}  // namespace
}  // namespace support::path
