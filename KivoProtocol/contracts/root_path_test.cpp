/*
 * Pins the path rule with accepted and refused samples, then runs containment through both
 * overloads: the byte comparison and the one that takes the caller's comparers.
 */
#include "KivoProtocol/contracts/root_path.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(RootPath, AbsoluteRootSteps) {
  for (std::string_view good : {"/a", "/task/staging", "/a/b.c/d e", "/a/.hidden"}) {
    EXPECT_TRUE(isAbsoluteRootPath(good)) << good;
  }
  // The NUL sample passes its length, 4, because a view built from the bare literal would stop at
  // "/a", which is a valid path.
  const std::string_view refused[] = {
      "", "/", "a/b", "/a/", "/a//b", "/a/./b", "/a/../b", "/a\\b", "/a/.", "/..", std::string_view("/a\0b", 4)};
  for (std::string_view bad : refused) EXPECT_FALSE(isAbsoluteRootPath(bad)) << bad;
}

TEST(RootPath, ContainmentIsEqualityOrAPrefixEndingAtASlash) {
  EXPECT_TRUE(rootContains("/task", "/task"));
  EXPECT_TRUE(rootContains("/task", "/task/staging"));
  EXPECT_FALSE(rootContains("/task", "/taskmore"));
  EXPECT_FALSE(rootContains("/task/staging", "/task"));
  // The comparison is the caller's: here canonical equivalence of "é" written two ways.
  const auto equal = [](std::string_view a, std::string_view b) {
    // rootContains passes the inner path first, so the call below matches the second pairing;
    // listing both keeps the comparison symmetric.
    return a == b || (a == "/caf\xC3\xA9" && b == "/cafe\xCC\x81") || (b == "/caf\xC3\xA9" && a == "/cafe\xCC\x81");
  };
  const auto hasPrefix = [](std::string_view text, const std::string& prefix) { return text.starts_with(prefix); };
  EXPECT_TRUE(rootContains("/caf\xC3\xA9", "/cafe\xCC\x81", equal, hasPrefix));
  // Byte comparison separates the two spellings at their fifth byte, 0xC3 against 'e'.
  EXPECT_FALSE(rootContains("/caf\xC3\xA9", "/cafe\xCC\x81"));
  EXPECT_TRUE(rootsApart("/a/b", "/a/c", equal, hasPrefix));
  EXPECT_FALSE(rootsApart("/a", "/a/c", equal, hasPrefix));
}

}  // namespace
}  // namespace kivo
