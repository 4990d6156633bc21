/*
 * Checks X25519 against published vectors, then against itself with fresh keys, and last on input
 * it must refuse. The known-answer tests feed hexadecimal text through raw keys and compare
 * lower-case hexadecimal text, so they cover import, derivation and export together. The refusal
 * tests expect exceptions, since no call here signals failure by its return value.
 */
#include "Platform/crypto/x25519.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/test_vectors.h"

namespace platform::crypto {
namespace {

using test_vectors::hex;
using test_vectors::hexOf;

// Treats scalar multiplication as a key agreement: the scalar is imported as a private key and the
// u coordinate as a peer's public key, so the secret is the product.
std::string shared(const std::string& scalar, const std::string& u) {
  const auto key = X25519PrivateKey::fromRawRepresentation(hex(scalar));
  return hexOf(key.sharedSecret(X25519PublicKey::fromRawRepresentation(hex(u))));
}

TEST(X25519, MatchesRfc7748ScalarMultiplication) {
  // Section 5.2; the second u has its top bit set, which must be ignored.
  EXPECT_EQ(shared("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                   "e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Coordinates are little-endian, so the top bit sits in the last byte: 93 here has it set, while
  // the 4c that ends the first u does not.
  EXPECT_EQ(shared("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                   "e52e2b49691047769a1e3394e37da934822ab8a627a856c8c0caa7a29a469442"),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

TEST(X25519, MatchesRfc7748DiffieHellman) {
  // Section 6.1.
  const auto alice =
      X25519PrivateKey::fromRawRepresentation(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  const auto bob =
      X25519PrivateKey::fromRawRepresentation(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  EXPECT_EQ(hexOf(alice.publicKey().rawRepresentation()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexOf(bob.publicKey().rawRepresentation()),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string expected = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Both directions are compared with the same constant, so two sides that agreed on a wrong value
  // would still fail.
  EXPECT_EQ(hexOf(alice.sharedSecret(bob.publicKey())), expected);
  EXPECT_EQ(hexOf(bob.sharedSecret(alice.publicKey())), expected);
}

TEST(X25519, GeneratedKeysAgreeAndRoundTrip) {
  const auto client = X25519PrivateKey::generate();
  const auto host = X25519PrivateKey::generate();
  // The host's public key goes through its raw form, as it would when sent to a peer; the client's
  // is used directly below, so both routes must lead to one secret.
  const auto hostPublic = X25519PublicKey::fromRawRepresentation(host.publicKey().rawRepresentation());
  const SecretBytes a = client.sharedSecret(hostPublic);
  const SecretBytes b = host.sharedSecret(client.publicKey());
  ASSERT_EQ(a.size(), x25519KeySize);
  EXPECT_EQ(a, b);

  const auto restored = X25519PrivateKey::fromRawRepresentation(client.rawRepresentation());
  // Agreement with the same peer shows that the exported private key is still the same key; the
  // fresh key on the next line shows that the result really depends on the private half.
  EXPECT_EQ(restored.sharedSecret(hostPublic), a);
  EXPECT_NE(X25519PrivateKey::generate().sharedSecret(hostPublic), a);
}

TEST(X25519, SmallOrderPeerKeysYieldNoSecret) {
  const auto key = X25519PrivateKey::generate();
  // Read as little-endian numbers these are 0, 1 and p - 1, where p is 2^255 - 19 and would itself
  // begin with ed.
  const std::string smallOrder[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const auto& u : smallOrder) {
    try {
      key.sharedSecret(X25519PublicKey::fromRawRepresentation(hex(u)));
      // Reached only when no exception was thrown. An exception of another type is not caught here
      // and fails the test through the framework.
      ADD_FAILURE() << u;
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.code(), CryptoErrorCode::keyAgreementFailure) << u;
    }
  }
}

TEST(X25519, RefusesRawKeysOfTheWrongSize) {
  // The sizes are empty input and the two neighbours of the valid 32, which catches an off-by-one
  // in either direction.
  for (std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
    const support::Bytes raw(size, 0x09);
    EXPECT_THROW(X25519PublicKey::fromRawRepresentation(raw), CryptoError);
    EXPECT_THROW(X25519PrivateKey::fromRawRepresentation(raw), CryptoError);
  }
}

}  // namespace
}  // namespace platform::crypto
