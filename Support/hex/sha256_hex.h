// The SHA-256 digest of bytes written as 64 lower-case hexadecimal digits, the
// digest text used for content identities and request digests throughout, and
// the one check that a text has that form.
// Kept in Support (not Platform/crypto) so that value code can name digests
// without depending on the platform layer; both use the same OpenSSL digest.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace support::hex {

// Lower-case hex of SHA-256(bytes); always 64 characters.
// Throws std::runtime_error only if the crypto library itself fails.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

// The same over the bytes of `text` exactly as given (UTF-8 for texts).
std::string sha256Hex(std::string_view text);

// True when every byte of `text` is "0"-"9" or "a"-"f" (so also for ""). A byte test: no case
// folding, no trimming, no length rule.
bool isLowercaseHex(std::string_view text) noexcept;

// True when `text` is a digest text as sha256Hex writes it: exactly 64 bytes, each "0"-"9" or "a"-"f".
bool isLowercaseSHA256Hex(std::string_view text) noexcept;

}  // namespace support::hex
