/*
 * Checks that equality depends on every byte and on the length, and that wiping zeroes a secret.
 */
#include "Platform/crypto/constant_time.h"

#include <gtest/gtest.h>

#include "Platform/crypto/bytes.h"

namespace platform::crypto {
namespace {

TEST(ConstantTime, ComparesWholeContentsAndLengths) {
  EXPECT_TRUE(constantTimeEqual(ByteView(), ByteView()));
  EXPECT_TRUE(constantTimeEqual(bytesOf("proof"), bytesOf("proof")));
  // A difference in the last byte, then in the first, then a shorter prefix and an empty input.
  EXPECT_FALSE(constantTimeEqual(bytesOf("proof"), bytesOf("proog")));
  EXPECT_FALSE(constantTimeEqual(bytesOf("proof"), bytesOf("Proof")));
  EXPECT_FALSE(constantTimeEqual(bytesOf("proof"), bytesOf("proo")));
  EXPECT_FALSE(constantTimeEqual(bytesOf(""), bytesOf("p")));
}

TEST(SecretBytes, WipeOverwritesTheBuffer) {
  SecretBytes secret = {1, 2, 3, 4};
  wipe(secret.data(), secret.size());
  // Wiping changes the contents, not the size: four zero bytes remain.
  EXPECT_EQ(secret, SecretBytes(4, 0));
  wipe(nullptr, 0);  // harmless
}

}  // namespace
}  // namespace platform::crypto
