#include "Support/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace support {
namespace {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  const auto a = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  const auto b = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(a->bytes()[0], 0xE6);
  EXPECT_EQ(a->bytes()[15], 0x5F);
}

TEST(Uuid, RefusesAnythingButTheHyphenatedForm) {
  for (const char* bad : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
                          "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "e621e1f8-c36c-495a-93fc-0c247a3e6e5fa",
                          "e621e1f-8c36c-495a-93fc-0c247a3e6e5f", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                          "e621e1f8-c36c-495a-93fc 0c247a3e6e5f", " e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
  }
}

TEST(Uuid, RandomIdsAreVersionFourAndDistinct) {
  std::unordered_set<Uuid> seen;
  std::set<Uuid> ordered;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::random();
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] >> 6, 2);
    EXPECT_EQ(Uuid::parse(id.string()), id);
    seen.insert(id);
    ordered.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(ordered.size(), 64u);
}

}  // namespace
}  // namespace support
