// SHA-256, whole or in pieces. Feeding the same bytes in any split gives the
// same digest as the one-shot call.
//
//   Sha256 hasher;
//   hasher.update(header);
//   hasher.update(body);
//   Sha256Digest digest = hasher.finish();
#pragma once

#include <openssl/sha.h>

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
  // OpenSSL's own SHA-256 state: the same code (and the same processor
  // extensions) its digest objects run, without the provider set-up that
  // a digest object costs at its first use in a process, about 2 ms paid
  // by every short-lived program that checks a signature.
  SHA256_CTX context_;
};

}  // namespace platform::crypto
