#include "Platform/crypto/secure_random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace platform::crypto {
namespace {

TEST(SecureRandom, GivesTheRequestedNumberOfFreshBytes) {
  EXPECT_TRUE(randomBytes(0).empty());
  std::set<support::Bytes> seen;
  for (int i = 0; i < 16; ++i) {
    const support::Bytes nonce = randomBytes(32);
    ASSERT_EQ(nonce.size(), 32u);
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(randomSecret(32).size(), 32u);
  EXPECT_NE(randomSecret(32), randomSecret(32));
}

TEST(SecureRandom, FillsTheWholeDestination) {
  // 4096 random bytes without a single one in a given position of 16 zero runs is
  // impossible in practice; a fill that stopped early would leave the zeros.
  std::array<std::uint8_t, 4096> buffer{};
  fillRandom(buffer);
  std::size_t zeroRuns = 0;
  for (std::size_t i = 0; i + 16 <= buffer.size(); i += 16) {
    bool allZero = true;
    for (std::size_t j = i; j < i + 16; ++j) allZero = allZero && buffer[j] == 0;
    zeroRuns += allZero ? 1 : 0;
  }
  EXPECT_EQ(zeroRuns, 0u);
}

}  // namespace
}  // namespace platform::crypto
