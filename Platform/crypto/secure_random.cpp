#include "Platform/crypto/secure_random.h"

#include <openssl/rand.h>

#include <algorithm>

#include "Platform/crypto/openssl_support.h"

namespace platform::crypto {

void fillRandom(std::span<std::uint8_t> destination) {
  std::span<std::uint8_t> rest = destination;
  while (!rest.empty()) {
    const std::size_t piece = std::min(rest.size(), detail::maxChunk);
    if (RAND_bytes(rest.data(), static_cast<int>(piece)) != 1) {
      wipe(destination.data(), destination.size());
      detail::fail(CryptoErrorCode::randomUnavailable);
    }
    rest = rest.subspan(piece);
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
