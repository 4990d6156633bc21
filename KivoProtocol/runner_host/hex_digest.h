// SHA-256 identities in the one text form every asset, source, manifest and toolchain
// identity of the runner host is compared in: 64 lower-case hexadecimal digits, two per
// digest byte ("%02x"), no separator. The tests here are byte tests: no case folding,
// no trimming.
#pragma once

#include "Platform/crypto/sha256.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brannic {

// One two-digit lower-case text per digest byte, in digest order.
std::vector<std::string> sha256HexByteStrings(const platform::crypto::Sha256Digest& digest);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

// True when some UTF-8 byte of the text lies outside "0"-"9" and "a"-"f"; false for "".
bool containsNonLowercaseHexDigit(std::string_view text) noexcept;

// True when the text is exactly 64 bytes, each "0"-"9" or "a"-"f".
bool isLowercaseSHA256Hex(std::string_view text) noexcept;

}  // namespace brannic
