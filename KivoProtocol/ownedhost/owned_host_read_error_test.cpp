/*
 * Pins the error type's user texts, case numbers, equality and hash. The sentences are written out
 * again here instead of being read from the implementation, so a reworded or swapped entry in its
 * table fails the test.
 */
#include "KivoProtocol/ownedhost/owned_host_read_error.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace kivo {
namespace {

using E = KivoOwnedHostReadError;

TEST(KivoOwnedHostReadErrorTest, EachCaseHasItsTextByteForByte) {
  const struct {
    E::Case value;
    std::size_t index;
    const char* text;
  } cases[] = {
      {E::invalidProfile, 0, "The owned-host profile is invalid or outside the qualified local route."},
      {E::invalidMessage, 1, "The owned host returned unfamiliar or inconsistent evidence."},
      {E::untrustedHost, 2, "The host identity changed or its proof did not verify. Review the original host profile."},
      {E::unavailable, 3, "The owned host is unavailable. Any saved snapshot is cached; no action was authorized."},
      {E::deadline, 4, "The owned-host read timed out. No action was authorized."},
      {E::busy, 5, "An owned-host observation is already in progress."},
      {E::cancelled, 6, "Owned-host observation stopped."},
      {E::unsupportedPhysicalDevice, 7,
       "This local loopback route is qualified for Mac and Simulator clients. It cannot reach a Mac from a "
       "physical iPhone. Existing phone pairing is unchanged."},
      {E::identityUnavailable, 8,
       "The client identity is unavailable. Existing keys were preserved; unlock or repair their storage "
       "before connecting."},
  };
  // A new case raises caseCount and stops the test here until its row is added.
  ASSERT_EQ(std::size(cases), E::caseCount);
  for (const auto& c : cases) {
    const E error(c.value);
    EXPECT_EQ(static_cast<std::size_t>(error.value()), c.index);
    EXPECT_EQ(error.errorDescription(), c.text);
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(error.what(), c.text);
    EXPECT_EQ(error.errorDescription().back(), '.');
  }
}

TEST(KivoOwnedHostReadErrorTest, EqualityAndHashingFollowTheCase) {
  EXPECT_EQ(E(E::busy), E(E::busy));
  EXPECT_NE(E(E::busy), E(E::deadline));
  // The first argument is a bare case, which converts implicitly to an error before it is hashed.
  EXPECT_EQ(std::hash<E>{}(E::busy), std::hash<E>{}(E(E::busy)));
  std::unordered_set<E> all;
  // The casts cover 0 to 8. A set of nine shows that no two cases compare equal, since equality,
  // not the hash, decides what counts as a duplicate.
  for (std::size_t i = 0; i < E::caseCount; ++i) all.insert(E(static_cast<E::Case>(i)));
  EXPECT_EQ(all.size(), E::caseCount);
}

}  // namespace
}  // namespace kivo
