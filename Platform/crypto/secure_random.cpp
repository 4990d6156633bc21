/*
 * Fills buffers from getrandom; both allocating functions go through fillRandom, so they share its
 * retry and failure handling.
 */
#include "Platform/crypto/secure_random.h"

#include <sys/random.h>

#include <cerrno>

#include "Platform/crypto/crypto_error.h"

namespace platform::crypto {

void fillRandom(std::span<std::uint8_t> destination) {
  std::span<std::uint8_t> rest = destination;
  // getrandom may deliver fewer bytes than asked: if 256 of 1000 arrive, the next round asks for
  // the remaining 744.
  while (!rest.empty()) {
    const ssize_t count = ::getrandom(rest.data(), rest.size(), 0);
    // Interrupted by a signal before any byte was written, so the same request is repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      wipe(destination.data(), destination.size());
      throw CryptoError(CryptoErrorCode::randomUnavailable);
    }
    rest = rest.subspan(static_cast<std::size_t>(count));
  }
}

support::Bytes randomBytes(std::size_t count) {
  support::Bytes bytes(count);
  fillRandom(bytes);
  return bytes;
}

SecretBytes randomSecret(std::size_t count) {
  SecretBytes bytes(count);
  fillRandom(bytes);
  return bytes;
}

}  // namespace platform::crypto
