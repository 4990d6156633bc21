/*
 * Checks SHA-256 against known digests, both in one call and fed in pieces. The streaming tests
 * split messages at every position and across block boundaries, and the last test covers reuse of
 * a hasher after finish. Digests are compared as hex text.
 */
#include "Platform/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/crypto/test_vectors.h"

namespace platform::crypto {
namespace {

using test_vectors::hexOf;

// The message is literal text, not hex; the digest is 64 hex digits.
struct DigestCase {
  std::string message;
  std::string digest;
};

// FIPS 180-2 examples plus the empty message.
std::vector<DigestCase> nistCases() {
  // The 56-byte message fits one 64-byte block, but with the padding byte and 8-byte length it
  // needs 65, so a second block is forced.
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

TEST(Sha256, OneShotMatchesNistVectors) {
  for (const auto& c : nistCases()) {
    EXPECT_EQ(hexOf(sha256(bytesOf(c.message))), c.digest) << c.message.size() << " bytes";
  }
}

TEST(Sha256, StreamingGivesTheSameDigestAtEverySplit) {
  for (const auto& c : nistCases()) {
    // Leaves out the million-byte message, which would otherwise be hashed a million and one
    // times.
    if (c.message.size() > 200) continue;
    // Both ends are included, so the first or the second piece is empty at the extremes.
    for (std::size_t split = 0; split <= c.message.size(); ++split) {
      Sha256 hasher;
      hasher.update(bytesOf(std::string_view(c.message).substr(0, split)));
      hasher.update(bytesOf(std::string_view(c.message).substr(split)));
      EXPECT_EQ(hexOf(hasher.finish()), c.digest) << "split at " << split;
    }
  }
}

TEST(Sha256, StreamingAcrossBlockBoundariesAndManyPieces) {
  const std::string million(1000000, 'a');
  Sha256 hasher;
  // Pieces of 1, 55, 56, 63, 64, 65 and larger sizes straddle the 64-byte blocks.
  const std::size_t pieces[] = {1, 55, 56, 63, 64, 65, 127, 4096, 65537};
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < million.size(); ++i) {
    // The sizes repeat in a cycle of 70064 bytes, and the minimum trims the last piece to what is
    // left. After 14 full cycles 19104 bytes remain; the eight smaller sizes take 4527 of them,
    // and the final piece is 14577 bytes instead of 65537.
    const std::size_t n = std::min(pieces[i % std::size(pieces)], million.size() - offset);
    hasher.update(bytesOf(std::string_view(million).substr(offset, n)));
    offset += n;
  }
  EXPECT_EQ(hexOf(hasher.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FinishStartsOverAndEmptyUpdatesChangeNothing) {
  Sha256 hasher;
  hasher.update(bytesOf("abc"));
  const Sha256Digest first = hasher.finish();
  EXPECT_EQ(hexOf(first), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Nothing was added since the previous finish, so this is the digest of the empty message.
  EXPECT_EQ(hexOf(hasher.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Empty updates before and between the pieces must leave the state alone, so the digest is again
  // that of "abc".
  hasher.update(ByteView());
  hasher.update(bytesOf("ab"));
  hasher.update(ByteView());
  hasher.update(bytesOf("c"));
  EXPECT_EQ(hasher.finish(), first);
}

}  // namespace
}  // namespace platform::crypto
