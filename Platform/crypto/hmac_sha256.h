// HMAC-SHA256 (RFC 2104): authentication codes and their constant-time check.
// Keys of any length are accepted, as HMAC defines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Platform/crypto/bytes.h"

namespace platform::crypto {

inline constexpr std::size_t hmacSha256Size = 32;
using HmacSha256Code = std::array<std::uint8_t, hmacSha256Size>;

HmacSha256Code hmacSha256(ByteView key, ByteView message);

// True when `code` is exactly HMAC-SHA256(key, message). The comparison takes
// the same time wherever the bytes differ; a code of any other length is false.
bool isValidHmacSha256(ByteView code, ByteView key, ByteView message);

}  // namespace platform::crypto
