/*
 * Runs Ed25519 signing and verification against published RFC 8032 vectors, then against altered
 * signatures, foreign keys, freshly generated keys and raw keys of the wrong length. The vector
 * table feeds the first two tests: hex turns its strings into bytes, and hexOf turns results back
 * into text so that a mismatch prints readably. Bad signatures must come back as false, while raw
 * keys of a wrong length must throw CryptoError.
 */
#include "Platform/crypto/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/test_vectors.h"

namespace platform::crypto {
namespace {

using test_vectors::hex;
using test_vectors::hexOf;

// Everything but the name is hex text, compared digit for digit with what hexOf gives. An empty
// message string, as in the first case, stands for a message of no bytes.
struct SignatureCase {
  const char* name;
  std::string secret;
  std::string publicKey;
  std::string message;
  std::string signature;
};

// RFC 8032, section 7.1.
const SignatureCase rfc8032Cases[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
     "24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
     "8dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17a"
     "d9bef1177331a704"},
};

// Ed25519 signing is deterministic, with no random nonce, so the signature can be compared with
// the published one byte for byte.
TEST(Ed25519, MatchesRfc8032) {
  for (const auto& c : rfc8032Cases) {
    const auto key = Ed25519PrivateKey::fromRawRepresentation(hex(c.secret));
    EXPECT_EQ(hexOf(key.publicKey().rawRepresentation()), c.publicKey) << c.name;
    EXPECT_EQ(hexOf(key.sign(hex(c.message))), c.signature) << c.name;
    // Built from the table, not taken from the private key, so verification is checked
    // independently of public key derivation.
    const auto publicKey = Ed25519PublicKey::fromRawRepresentation(hex(c.publicKey));
    EXPECT_TRUE(publicKey.isValidSignature(hex(c.signature), hex(c.message))) << c.name;
  }
}

TEST(Ed25519, RefusesAnythingButTheSignedBytes) {
  // This case has a two-byte message, so there is a first byte to alter; the first case's message
  // is empty.
  const auto& c = rfc8032Cases[2];
  const auto publicKey = Ed25519PublicKey::fromRawRepresentation(hex(c.publicKey));
  const support::Bytes message = hex(c.message);
  const support::Bytes signature = hex(c.signature);

  support::Bytes otherMessage = message;
  // Flips the lowest bit only: the message af82 becomes ae82.
  otherMessage[0] ^= 1;
  EXPECT_FALSE(publicKey.isValidSignature(signature, otherMessage));
  // An Ed25519 signature is two 32-byte halves, an encoded point and then a scalar. These indexes
  // are the first and last byte of each half, so a check that skipped either half would show up
  // here.
  for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
    support::Bytes altered = signature;
    altered[i] ^= 0x01;
    EXPECT_FALSE(publicKey.isValidSignature(altered, message)) << "byte " << i;
  }
  // One byte short, then no bytes at all. Both must return false; an exception would fail the
  // test.
  EXPECT_FALSE(publicKey.isValidSignature(ByteView(signature).first(63), message));
  EXPECT_FALSE(publicKey.isValidSignature(ByteView(), message));
  // A well-formed key that belongs to another case, so the refusal comes from the mismatch and not
  // from a malformed key.
  const auto otherKey = Ed25519PublicKey::fromRawRepresentation(hex(rfc8032Cases[0].publicKey));
  EXPECT_FALSE(otherKey.isValidSignature(signature, message));
  // Not a point on the curve: accepted as a key, verifies nothing.
  const auto notAPoint = Ed25519PublicKey::fromRawRepresentation(support::Bytes(32, 0xff));
  EXPECT_FALSE(notAPoint.isValidSignature(signature, message));
}

TEST(Ed25519, GeneratedKeysRoundTripThroughRawForms) {
  const auto key = Ed25519PrivateKey::generate();
  const SecretBytes raw = key.rawRepresentation();
  ASSERT_EQ(raw.size(), ed25519KeySize);
  const auto restored = Ed25519PrivateKey::fromRawRepresentation(raw);
  // Only the 32-byte seed was carried over, so equal public keys show that the public half is
  // derived again from it.
  EXPECT_EQ(restored.publicKey().rawRepresentation(), key.publicKey().rawRepresentation());

  const support::Bytes message = support::Bytes::fromString("enrollment transcript");
  const support::Bytes signature = key.sign(message);
  ASSERT_EQ(signature.size(), ed25519SignatureSize);
  // Verification goes through an exported and re-imported public key, which covers that conversion
  // as well as the signature.
  const auto publicKey = Ed25519PublicKey::fromRawRepresentation(key.publicKey().rawRepresentation());
  EXPECT_TRUE(publicKey.isValidSignature(signature, message));

  // Copies share one expanded key through a shared pointer, so the copy must sign just as the
  // original does.
  const Ed25519PrivateKey copy = key;
  EXPECT_TRUE(publicKey.isValidSignature(copy.sign(message), message));
  // Guards against a generator that hands out the same key twice.
  EXPECT_NE(Ed25519PrivateKey::generate().publicKey().rawRepresentation(), publicKey.rawRepresentation());
}

TEST(Ed25519, RefusesRawKeysOfTheWrongSize) {
  // 31 and 33 sit on either side of the valid 32. 64 is the length of a seed followed by its
  // public key, which must not be taken for a seed.
  for (std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}, std::size_t{64}}) {
    const support::Bytes raw(size, 0x01);
    try {
      Ed25519PrivateKey::fromRawRepresentation(raw);
      // Reached only when nothing was thrown. ADD_FAILURE records the failure and carries on, so
      // the public key check and the remaining sizes still run.
      ADD_FAILURE() << size;
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.code(), CryptoErrorCode::incorrectKeySize);
    }
    try {
      Ed25519PublicKey::fromRawRepresentation(raw);
      ADD_FAILURE() << size;
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.code(), CryptoErrorCode::incorrectKeySize);
    }
  }
}

}  // namespace
}  // namespace platform::crypto
