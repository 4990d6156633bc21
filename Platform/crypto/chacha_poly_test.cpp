/*
 * Tests the sealed boxes against the published RFC 8439 example and then against altered,
 * truncated, empty and large input. The example fixes key, nonce and associated data, so its box
 * can be compared byte for byte; tests using a random nonce can only check sizes, differences and
 * round trips. Failures are matched by their exact error code, through a helper that also fails
 * when nothing is thrown.
 */
#include "Platform/crypto/chacha_poly.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/test_vectors.h"

namespace platform::crypto {
namespace {

using test_vectors::hex;
using test_vectors::hexOf;

// The AEAD example of RFC 8439, section 2.8.2.
struct Rfc8439Example {
  support::Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  support::Bytes nonce = hex("070000004041424344454647");
  support::Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  // 228 hex digits are 114 bytes, as long as the plaintext, so the whole box takes 12 + 114 + 16 =
  // 142 bytes.
  std::string ciphertext =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116";
  std::string tag = "1ae10b594f09e26a7e902ecbd0600691";
};

// Fails the test if the action returns normally or throws a CryptoError with another code. An
// exception of another type is not caught here and passes on to the test framework.
void expectCryptoError(CryptoErrorCode expected, const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "expected " << cryptoErrorName(expected);
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.code(), expected) << cryptoErrorName(error.code());
  }
}

support::Bytes sequenceBytes(std::uint64_t sequence) {
  support::Bytes bytes(8);
  // Fills from the last byte backwards, which puts the most significant byte first: 5 becomes
  // seven zero bytes and 05, and 258 ends in 01 02.
  for (int i = 7; i >= 0; --i, sequence >>= 8) bytes[static_cast<std::size_t>(i)] = sequence & 0xff;
  return bytes;
}

TEST(ChaChaPoly, SealMatchesRfc8439InCombinedForm) {
  const Rfc8439Example v;
  const support::Bytes box = chachaPolySealWithNonce(v.key, v.nonce, bytesOf(v.plaintext), v.aad);
  // The nonce leads the box in clear, so the expected text is simply the three parts joined.
  EXPECT_EQ(hexOf(box), "070000004041424344454647" + v.ciphertext + v.tag);
}

TEST(ChaChaPoly, OpenRecoversTheRfc8439Plaintext) {
  const Rfc8439Example v;
  const support::Bytes box = hex("070000004041424344454647" + v.ciphertext + v.tag);
  EXPECT_EQ(chachaPolyOpen(v.key, box, v.aad).view(), v.plaintext);
}

TEST(ChaChaPoly, AnyAlteredByteFailsAuthentication) {
  const Rfc8439Example v;
  const support::Bytes box = hex("070000004041424344454647" + v.ciphertext + v.tag);
  // In this box of 142 bytes these are 0 and 11, the ends of the nonce; 12, 71 and 125, the start,
  // middle and end of the ciphertext; and 126 and 141, the ends of the tag. A slip in the
  // boundaries between the parts would show here.
  for (std::size_t i : {std::size_t{0}, std::size_t{11}, std::size_t{12}, box.size() / 2, box.size() - 17,
                        box.size() - 16, box.size() - 1}) {
    // A new copy each round, so exactly one bit differs from the good box.
    support::Bytes altered = box;
    altered[i] ^= 0x80;
    expectCryptoError(CryptoErrorCode::authenticationFailure, [&] { chachaPolyOpen(v.key, altered, v.aad); });
  }
  // A wrong key and missing associated data give the same code as altered bytes; the error does
  // not tell which of them was at fault.
  support::Bytes otherKey = v.key;
  otherKey[0] ^= 1;
  expectCryptoError(CryptoErrorCode::authenticationFailure, [&] { chachaPolyOpen(otherKey, box, v.aad); });
  expectCryptoError(CryptoErrorCode::authenticationFailure, [&] { chachaPolyOpen(v.key, box, ByteView()); });
}

TEST(ChaChaPoly, SequenceAsAssociatedDataBindsTheBox) {
  const support::Bytes key(32, 0x11);
  const support::Bytes box = chachaPolySeal(key, bytesOf("payload"), sequenceBytes(5));
  EXPECT_EQ(chachaPolyOpen(key, box, sequenceBytes(5)).view(), "payload");
  // The box itself is intact, yet it does not open under another sequence number, so it cannot be
  // passed off as a different message.
  expectCryptoError(CryptoErrorCode::authenticationFailure, [&] { chachaPolyOpen(key, box, sequenceBytes(6)); });
}

TEST(ChaChaPoly, FreshNonceEverySeal) {
  const support::Bytes key(32, 0x22);
  const support::Bytes first = chachaPolySeal(key, bytesOf("same"), sequenceBytes(1));
  const support::Bytes second = chachaPolySeal(key, bytesOf("same"), sequenceBytes(1));
  EXPECT_NE(first, second);
  // Comparing the first 12 bytes shows that the nonce itself changed. Two random nonces of 96 bits
  // could be equal by chance, but far too rarely to disturb the test.
  EXPECT_NE(hexOf(ByteView(first).first(12)), hexOf(ByteView(second).first(12)));
  EXPECT_EQ(chachaPolyOpen(key, first, sequenceBytes(1)).view(), "same");
  EXPECT_EQ(chachaPolyOpen(key, second, sequenceBytes(1)).view(), "same");
}

TEST(ChaChaPoly, BoxSizesAtTheEdges) {
  const support::Bytes key(32, 0x33);
  const support::Bytes empty = chachaPolySeal(key, ByteView(), sequenceBytes(0));
  // Nonce and tag alone: 12 + 0 + 16. One byte less, below, is refused for its size rather than as
  // a failed authentication.
  ASSERT_EQ(empty.size(), 28u);
  EXPECT_TRUE(chachaPolyOpen(key, empty, sequenceBytes(0)).empty());
  expectCryptoError(CryptoErrorCode::incorrectParameterSize,
                    [&] { chachaPolyOpen(key, ByteView(empty).first(27), sequenceBytes(0)); });
  expectCryptoError(CryptoErrorCode::incorrectParameterSize,
                    [&] { chachaPolyOpen(key, ByteView(), sequenceBytes(0)); });

  // One mebibyte, 1048576 bytes, gives a box of 1048604. The empty associated data also covers the
  // case where that step feeds nothing to the cipher.
  const support::Bytes large(1 << 20, 0x5a);
  const support::Bytes box = chachaPolySeal(key, large, ByteView());
  EXPECT_EQ(box.size(), large.size() + chachaPolyOverhead);
  EXPECT_EQ(chachaPolyOpen(key, box, ByteView()), large);
}

TEST(ChaChaPoly, AKeptBufferHoldsExactlyTheLastBoxOrPlaintext) {
  const Rfc8439Example v;
  const support::Bytes rfcBox = hex("070000004041424344454647" + v.ciphertext + v.tag);
  support::Bytes altered = rfcBox;
  // Byte 20 lies in the ciphertext, so the box keeps a valid size and fails only at the tag.
  altered[20] ^= 1;
  const support::Bytes large(4096, 0xA5);
  // One buffer each way through boxes that grow, shrink and fail: it always holds what the
  // returning form gives, and nothing after a failure.
  support::Bytes box(5000, 0xEE);
  // Both buffers start longer than anything written to them, the largest box being 4096 + 28 =
  // 4124 bytes, so leftovers of 0xEE would show up in the comparisons.
  support::Bytes plaintext(5000, 0xEE);
  chachaPolySealWithNonce(v.key, v.nonce, bytesOf(v.plaintext), v.aad, box);
  EXPECT_EQ(box, rfcBox);
  chachaPolyOpen(v.key, box, v.aad, plaintext);
  EXPECT_EQ(plaintext.view(), v.plaintext);
  chachaPolySealWithNonce(v.key, v.nonce, large, v.aad, box);
  // The fixed nonce makes both forms produce identical bytes, which a random one would not.
  EXPECT_EQ(box, chachaPolySealWithNonce(v.key, v.nonce, large, v.aad));
  chachaPolyOpen(v.key, box, v.aad, plaintext);
  EXPECT_EQ(plaintext, large);
  chachaPolySealWithNonce(v.key, v.nonce, ByteView(), v.aad, box);
  EXPECT_EQ(box.size(), chachaPolyOverhead);
  // The buffer still holds 4096 bytes from the last success, so finding it empty proves that the
  // failure cleared it.
  expectCryptoError(CryptoErrorCode::authenticationFailure, [&] { chachaPolyOpen(v.key, altered, v.aad, plaintext); });
  EXPECT_TRUE(plaintext.empty());
  // Refills the buffer so that the next failure has something to clear. That one is raised by the
  // size check, before any decryption, and must empty the buffer as well.
  chachaPolyOpen(v.key, rfcBox, v.aad, plaintext);
  expectCryptoError(CryptoErrorCode::incorrectParameterSize,
                    [&] { chachaPolyOpen(v.key, ByteView(rfcBox).first(27), v.aad, plaintext); });
  EXPECT_TRUE(plaintext.empty());
}

TEST(ChaChaPoly, RefusesWrongKeyAndNonceSizes) {
  // One byte to each side of the required 32, so neither a minimum nor a maximum check alone would
  // pass.
  const support::Bytes shortKey(31, 0);
  const support::Bytes longKey(33, 0);
  const support::Bytes key(32, 0);
  expectCryptoError(CryptoErrorCode::incorrectKeySize, [&] { chachaPolySeal(shortKey, bytesOf("x"), {}); });
  expectCryptoError(CryptoErrorCode::incorrectKeySize, [&] { chachaPolySeal(longKey, bytesOf("x"), {}); });
  // The 28 zero bytes are long enough for a box, which leaves the key as the only wrong size.
  expectCryptoError(CryptoErrorCode::incorrectKeySize, [&] { chachaPolyOpen(shortKey, support::Bytes(28, 0), {}); });
  expectCryptoError(CryptoErrorCode::incorrectParameterSize,
                    [&] { chachaPolySealWithNonce(key, support::Bytes(11, 0), bytesOf("x"), {}); });
  expectCryptoError(CryptoErrorCode::incorrectParameterSize,
                    [&] { chachaPolySealWithNonce(key, support::Bytes(24, 0), bytesOf("x"), {}); });
}

}  // namespace
}  // namespace platform::crypto
