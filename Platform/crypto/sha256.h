// SHA-256, whole or in pieces. Feeding the same bytes in any split gives the
// same digest as the one-shot call.
//
//   Sha256 hasher;
//   hasher.update(header);
//   hasher.update(body);
//   Sha256Digest digest = hasher.finish();
#pragma once

#include <nettle/sha2.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "Platform/crypto/bytes.h"

namespace platform::crypto {

inline constexpr std::size_t sha256DigestSize = 32;
using Sha256Digest = std::array<std::uint8_t, sha256DigestSize>;

Sha256Digest sha256(ByteView data);

// Incremental hashing. Not thread-safe; one hasher per stream of bytes.
// Copying a hasher copies the bytes it has taken in.
class Sha256 {
 public:
  Sha256();

  void update(ByteView data);

  // The digest of every byte given since construction or the previous
  // finish(); the hasher then starts over empty.
  Sha256Digest finish();

 private:
  // Nettle's SHA-256 (with the processor's SHA extensions where it has
  // them): a small library that the short-lived programs load in a
  // fraction of what OpenSSL's libcrypto costs every start.
  sha256_ctx context_;
};

}  // namespace platform::crypto
