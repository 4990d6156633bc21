// ChaCha20-Poly1305 (RFC 8439) sealed boxes in combined form:
// nonce (12 bytes) || ciphertext (as long as the plaintext) || tag (16 bytes).
// The associated data is authenticated, not encrypted, and must be given
// again, byte for byte, to open the box.
//
//   auto box = chachaPolySeal(key, payload, sequenceBytes);
//   auto payload = chachaPolyOpen(key, box, sequenceBytes);  // throws on any change
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/crypto/bytes.h"

namespace platform::crypto {

inline constexpr std::size_t chachaPolyKeySize = 32;
inline constexpr std::size_t chachaPolyNonceSize = 12;
inline constexpr std::size_t chachaPolyTagSize = 16;
inline constexpr std::size_t chachaPolyOverhead = chachaPolyNonceSize + chachaPolyTagSize;

// Seals under a fresh random nonce. Throws incorrectKeySize for a key that is
// not 32 bytes, randomUnavailable when no nonce can be drawn.
support::Bytes chachaPolySeal(ByteView key, ByteView plaintext, ByteView associatedData);

// Seals under the caller's nonce (12 bytes, else incorrectParameterSize).
// Reusing a nonce with the same key reveals plaintexts and allows forgeries:
// use the random-nonce form unless the nonce is provably unique.
support::Bytes chachaPolySealWithNonce(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData);
// The same box written into `box` (replacing what it held), so that a caller sealing one box
// after another keeps a single buffer.
void chachaPolySealWithNonce(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData,
                             support::Bytes& box);

// Opens a combined box. Throws incorrectKeySize for a key that is not 32
// bytes, incorrectParameterSize for a box shorter than 28 bytes, and
// authenticationFailure when the tag does not match the key, the bytes and
// the associated data; no plaintext is returned or kept in that case.
support::Bytes chachaPolyOpen(ByteView key, ByteView combined, ByteView associatedData);
// The same plaintext written into `plaintext` (replacing what it held). On any failure it is
// left empty, its bytes wiped first.
void chachaPolyOpen(ByteView key, ByteView combined, ByteView associatedData, support::Bytes& plaintext);

}  // namespace platform::crypto
