/*
 * Checks that scope equality and hashing use both kind and exact text, and that a new store is
 * empty.
 */
#include "Ostrel/service/temporary_grants.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ostrel {
namespace {

TEST(KivoAuthorizationTargetScope, EqualByKindAndText) {
  using Scope = KivoAuthorizationTargetScope;
  EXPECT_EQ(Scope::app("com.apple.Safari"), Scope::app("com.apple.Safari"));
  EXPECT_NE(Scope::app("example.com"), Scope::domain("example.com"));
  EXPECT_NE(Scope::domain("example.com"), Scope::domain("Example.com"));
  // Three insertions leave two elements: the second app "a" is a duplicate, while domain "a"
  // differs by kind.
  const std::unordered_set<Scope> scopes{Scope::app("a"), Scope::domain("a"), Scope::app("a")};
  EXPECT_EQ(scopes.size(), 2u);
  EXPECT_EQ(std::hash<Scope>{}(Scope::domain("x")), std::hash<Scope>{}(Scope::domain("x")));
  EXPECT_EQ(KivoAuthorizationTemporaryGrantStore().grantCount(), 0u);
}

}  // namespace
}  // namespace ostrel
