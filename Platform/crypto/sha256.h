// SHA-256, whole or in pieces. Feeding the same bytes in any split gives the
// same digest as the one-shot call.
//
//   Sha256 hasher;
//   hasher.update(header);
//   hasher.update(body);
//   Sha256Digest digest = hasher.finish();
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/crypto/bytes.h"

namespace platform::crypto {

inline constexpr std::size_t sha256DigestSize = 32;
using Sha256Digest = std::array<std::uint8_t, sha256DigestSize>;

Sha256Digest sha256(ByteView data);

// Incremental hashing. Not thread-safe; one hasher per stream of bytes.
// Movable; a moved-from hasher must not be used again.
class Sha256 {
 public:
  Sha256();

  void update(ByteView data);

  // The digest of every byte given since construction or the previous
  // finish(); the hasher then starts over empty.
  Sha256Digest finish();

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept;
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

}  // namespace platform::crypto
