#include "KivoProtocol/runner_host/text_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::runner_host {
namespace {

TEST(RunnerHostTextRules, HexDigestCountsCharactersOfHexValue) {
  EXPECT_TRUE(isHexDigest(std::string(64, 'a')));
  EXPECT_TRUE(isHexDigest(std::string(64, 'F')));  // upper case has a digit value too
  EXPECT_FALSE(isHexDigest(std::string(63, 'a')));
  EXPECT_FALSE(isHexDigest(std::string(65, 'a')));
  EXPECT_FALSE(isHexDigest(std::string(63, 'a') + "g"));
  EXPECT_FALSE(isHexDigest(""));
  // Fullwidth digits are characters with a hexadecimal value.
  std::string fullwidth;
  for (int i = 0; i < 64; ++i) fullwidth += "\xEF\xBC\x91";  // U+FF11
  EXPECT_TRUE(isHexDigest(fullwidth));
  // A digit followed by a combining mark is one character without a digit value.
  EXPECT_FALSE(isHexDigest(std::string(63, 'a') + "a\xCC\x81"));
}

TEST(RunnerHostTextRules, LineBreakOrNul) {
  EXPECT_TRUE(containsLineBreakOrNul(std::string("a\0b", 3)));
  EXPECT_TRUE(containsLineBreakOrNul("a\nb"));
  EXPECT_TRUE(containsLineBreakOrNul("a\rb"));
  EXPECT_FALSE(containsLineBreakOrNul("a\tb"));
  EXPECT_FALSE(containsLineBreakOrNul(""));
}

TEST(RunnerHostTextRules, EqualityAndPrefixUnderCanonicalEquivalence) {
  const std::string precomposed = "/r\xC3\xA9sum\xC3\xA9";   // é as U+00E9
  const std::string decomposed = "/re\xCC\x81sume\xCC\x81";  // e + U+0301
  EXPECT_TRUE(textEqual(precomposed, decomposed));
  EXPECT_TRUE(textHasPrefix(decomposed + "/inner", precomposed + "/"));
  // A prefix never ends inside a character: "/e" is not a prefix of "/é" written decomposed.
  EXPECT_FALSE(textHasPrefix("/e\xCC\x81", "/e"));
  EXPECT_FALSE(textHasPrefix("a\r\nb", "a\r"));
  EXPECT_TRUE(textHasPrefix("/task/staging", "/task/"));
  EXPECT_FALSE(textHasPrefix("/taskmore", "/task/"));
}

}  // namespace
}  // namespace kivo::runner_host
