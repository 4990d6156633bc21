// Bytes from the operating system's cryptographically secure generator
// (getrandom, which waits once at boot for the pool to be seeded). There is no fallback: when the
// generator fails the call throws randomUnavailable and no bytes are returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/crypto/bytes.h"

namespace platform::crypto {

// Fills `destination`; on failure it is zeroed before the throw.
void fillRandom(std::span<std::uint8_t> destination);

// `count` random bytes (nonces, challenges).
support::Bytes randomBytes(std::size_t count);

// `count` random bytes in a buffer wiped on release (new keys).
SecretBytes randomSecret(std::size_t count);

}  // namespace platform::crypto
