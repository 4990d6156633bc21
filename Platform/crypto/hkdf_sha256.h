// HKDF with SHA-256 (RFC 5869): extract, then expand, in one call. Derives
// session keys from shared secrets or tokens; the result is wiped on release.
#pragma once

#include <cstddef>

#include "Platform/crypto/bytes.h"

namespace platform::crypto {

// The most HKDF-SHA256 can produce: 255 blocks of 32 bytes.
inline constexpr std::size_t hkdfSha256MaxOutput = 255 * 32;

// `outputLength` bytes of key material. An empty salt means HashLen zero
// bytes, as RFC 5869 says. Throws incorrectParameterSize when `outputLength`
// exceeds hkdfSha256MaxOutput; a length of 0 gives no bytes.
SecretBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputLength);

}  // namespace platform::crypto
