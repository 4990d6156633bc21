/*
 * Seals and opens ChaCha20-Poly1305 boxes through OpenSSL's EVP interface. Both directions take
 * the same path: prepare a context with key and nonce, feed the associated data, run the text
 * through, then finish. Sealing reads the tag after finishing, while opening must supply it
 * before. The forms that return a buffer only wrap those that fill the caller's.
 */
#include "Platform/crypto/chacha_poly.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "Platform/crypto/openssl_support.h"
#include "Platform/crypto/secure_random.h"

namespace platform::crypto {
namespace {

// The values are EVP's own encrypt flag, 1 to encrypt and 0 to decrypt, so startCipher can pass
// them on by a cast.
enum class Direction { seal = 1, open = 0 };

// Sets up in two steps, because the nonce length has to be fixed after the cipher is chosen and
// before the nonce is read. EVP gets bare pointers to key and nonce, so callers must have checked
// both sizes.
detail::CipherContext startCipher(Direction direction, ByteView key, ByteView nonce) {
  detail::CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) detail::fail(CryptoErrorCode::libraryFailure);
  const int encrypt = static_cast<int>(direction);
  detail::check(EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt));
  detail::check(
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(chachaPolyNonceSize), nullptr));
  detail::check(EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt));
  return context;
}

// A null output pointer tells EVP that the input is associated data, which must all be fed before
// any text. EVP counts in int, hence the pieces of at most detail::maxChunk.
void addAssociatedData(EVP_CIPHER_CTX* context, ByteView data) {
  while (!data.empty()) {
    const std::size_t piece = std::min(data.size(), detail::maxChunk);
    int written = 0;
    detail::check(EVP_CipherUpdate(context, nullptr, &written, data.data(), static_cast<int>(piece)));
    data = data.subspan(piece);
  }
}

// Runs `input` through the cipher into `output` (same length; a stream cipher).
void transform(EVP_CIPHER_CTX* context, ByteView input, std::uint8_t* output) {
  while (!input.empty()) {
    const std::size_t piece = std::min(input.size(), detail::maxChunk);
    int written = 0;
    detail::check(EVP_CipherUpdate(context, output, &written, input.data(), static_cast<int>(piece)));
    // The output advances by the whole piece, so a shorter count would leave a gap in the result.
    if (static_cast<std::size_t>(written) != piece) detail::fail(CryptoErrorCode::libraryFailure);
    output += piece;
    input = input.subspan(piece);
  }
}

// A stream cipher writes nothing at the end; the buffer only satisfies the call.
int finishCipher(EVP_CIPHER_CTX* context) {
  std::array<std::uint8_t, 16> unused{};
  int written = 0;
  // The result is returned unchecked because its meaning depends on the direction: when opening,
  // anything but 1 is reported as an authentication failure.
  return EVP_CipherFinal_ex(context, unused.data(), &written);
}

void requireKey(ByteView key) {
  if (key.size() != chachaPolyKeySize) detail::fail(CryptoErrorCode::incorrectKeySize);
}

}  // namespace

support::Bytes chachaPolySeal(ByteView key, ByteView plaintext, ByteView associatedData) {
  requireKey(key);
  std::array<std::uint8_t, chachaPolyNonceSize> nonce{};
  fillRandom(nonce);
  return chachaPolySealWithNonce(key, nonce, plaintext, associatedData);
}

support::Bytes chachaPolySealWithNonce(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
  support::Bytes box;
  chachaPolySealWithNonce(key, nonce, plaintext, associatedData, box);
  return box;
}

void chachaPolySealWithNonce(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData,
                             support::Bytes& box) {
  // Both sizes are checked before the box is touched, so a call refused here leaves the caller's
  // buffer as it was.
  requireKey(key);
  if (nonce.size() != chachaPolyNonceSize) detail::fail(CryptoErrorCode::incorrectParameterSize);

  // A plaintext of 100 bytes gives a box of 128: nonce at 0 to 11, ciphertext at 12 to 111, tag at
  // 112 to 127. Resizing may move the buffer, so no input may be a view into it.
  box.resize(chachaPolyOverhead + plaintext.size());
  std::copy(nonce.begin(), nonce.end(), box.begin());
  const detail::CipherContext context = startCipher(Direction::seal, key, nonce);
  addAssociatedData(context.get(), associatedData);
  transform(context.get(), plaintext, box.data() + chachaPolyNonceSize);
  detail::check(finishCipher(context.get()));
  std::uint8_t* tag = box.data() + chachaPolyNonceSize + plaintext.size();
  detail::check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(chachaPolyTagSize), tag));
}

support::Bytes chachaPolyOpen(ByteView key, ByteView combined, ByteView associatedData) {
  support::Bytes plaintext;
  chachaPolyOpen(key, combined, associatedData, plaintext);
  return plaintext;
}

void chachaPolyOpen(ByteView key, ByteView combined, ByteView associatedData, support::Bytes& plaintext) {
  // Clearing first makes the size failures below leave an empty buffer too. The inputs are read
  // afterwards, so they must not view this buffer.
  plaintext.clear();
  requireKey(key);
  // A box of exactly 28 bytes is valid and holds an empty plaintext. The check also keeps the
  // subtraction below from wrapping around.
  if (combined.size() < chachaPolyOverhead) detail::fail(CryptoErrorCode::incorrectParameterSize);

  const ByteView nonce = combined.first(chachaPolyNonceSize);
  const ByteView tag = combined.last(chachaPolyTagSize);
  // In a box of 40 bytes, 40 - 28 = 12 bytes of ciphertext lie at 12 to 23, between the nonce and
  // the tag at 24 to 39.
  const ByteView ciphertext = combined.subspan(chachaPolyNonceSize, combined.size() - chachaPolyOverhead);

  // The candidate plaintext is wiped if anything fails: unauthenticated bytes must never reach
  // a caller or linger in its buffer.
  plaintext.resize(ciphertext.size());
  try {
    const detail::CipherContext context = startCipher(Direction::open, key, nonce);
    addAssociatedData(context.get(), associatedData);
    transform(context.get(), ciphertext, plaintext.data());
    // The control call takes a pointer to writable memory, so the tag is copied out of the
    // read-only view.
    std::array<std::uint8_t, chachaPolyTagSize> expectedTag{};
    std::copy(tag.begin(), tag.end(), expectedTag.begin());
    detail::check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expectedTag.size()),
                                      expectedTag.data()));
    // Only this step compares the tags; until it returns 1 the decrypted bytes are unproven.
    if (finishCipher(context.get()) != 1) {
      detail::fail(CryptoErrorCode::authenticationFailure);
    }
  } catch (...) {
    // Must come before clear, after which the size is zero and nothing would be wiped.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    plaintext.clear();
    throw;
  }
}

}  // namespace platform::crypto
