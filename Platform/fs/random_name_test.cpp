/*
 * Checks the length, alphabet and distinctness of generated names.
 */
#include "Platform/fs/random_name.h"

#include <gtest/gtest.h>

#include <set>

namespace platform::fs {
namespace {

TEST(RandomName, LowerCaseHexOfTheAskedLengthAndNeverTheSameTwice) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string name = randomHexName(12);
    ASSERT_EQ(name.size(), 24u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    // insert reports false for a repeat; with 96 random bits, chance repeats are negligible.
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(randomHexName(0), "");
}

}  // namespace
}  // namespace platform::fs
