#include "KivoTransport/ownedhost/owned_read_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::transport {
namespace {

using Step = OwnedReadLine::Step;

TEST(OwnedReadLineTest, StepsForChunkSequences) {
  const struct {
    const char* name;
    std::size_t maximum;
    std::vector<std::string> chunks;
    bool atEnd;
    bool hadError;
    Step last;
    std::string line;
  } cases[] = {
      {"one chunk", 16, {"abc\n"}, false, false, Step::line, "abc"},
      {"in pieces", 16, {"a", "b", "c\n"}, false, false, Step::line, "abc"},
      {"at the maximum", 4, {"abc\n"}, false, false, Step::line, "abc"},
      {"one byte over", 4, {"abcd\n"}, false, false, Step::tooLong, ""},
      {"over without newline", 4, {"abcde"}, false, false, Step::tooLong, ""},
      {"bare newline", 4, {"\n"}, false, false, Step::line, ""},
      {"two lines", 16, {"a\nb\n"}, false, false, Step::trailing, ""},
      {"end before newline", 16, {"ab"}, true, false, Step::endOfStream, ""},
      {"error before newline", 16, {"ab"}, false, true, Step::networkError, ""},
      {"error with the newline", 16, {"ab\n"}, true, true, Step::line, "ab"},
      {"waiting", 16, {"ab"}, false, false, Step::needMore, ""},
  };
  for (const auto& c : cases) {
    OwnedReadLine line(c.maximum);
    Step step = Step::needMore;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const bool last = i + 1 == c.chunks.size();
      step = line.append(c.chunks[i], last && c.atEnd, last && c.hadError);
    }
    EXPECT_EQ(step, c.last) << c.name;
    if (step == Step::line) {
      EXPECT_EQ(line.take(), c.line) << c.name;
    }
  }
}

TEST(OwnedReadLineTest, AsksForAtMostOneByteBeyondTheRoomLeft) {
  OwnedReadLine line(98'304);
  EXPECT_EQ(line.nextRequest(), 8192u);
  OwnedReadLine small(10);
  EXPECT_EQ(small.nextRequest(), 11u);
  EXPECT_EQ(small.append("abcdefgh", false, false), Step::needMore);
  EXPECT_EQ(small.nextRequest(), 3u);
}

}  // namespace
}  // namespace kivo::transport
