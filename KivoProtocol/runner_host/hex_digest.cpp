/*
 * Turns digest bytes into lower-case hexadecimal text and tests whether text has that form. The
 * hashing calls share one path: text becomes a byte span, the span a digest, the digest a list of
 * pairs, and the pairs one string.
 */
#include "KivoProtocol/runner_host/hex_digest.h"

namespace brannic {

std::vector<std::string> sha256HexByteStrings(const platform::crypto::Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::vector<std::string> strings;
  strings.reserve(digest.size());
  // The high half of the byte comes first: 0xb7 gives digits[11] and digits[7], "b7".
  for (std::uint8_t byte : digest) strings.push_back({digits[byte >> 4], digits[byte & 0x0f]});
  return strings;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(2 * platform::crypto::sha256DigestSize);
  for (const std::string& pair : sha256HexByteStrings(platform::crypto::sha256(bytes))) text += pair;
  return text;
}

std::string sha256Hex(std::string_view bytes) { return sha256Hex(platform::crypto::bytesOf(bytes)); }

bool containsNonLowercaseHexDigit(std::string_view text) noexcept {
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool lowerHex = c >= 'a' && c <= 'f';
    if (!digit && !lowerHex) return true;
  }
  return false;
}

bool isLowercaseSHA256Hex(std::string_view text) noexcept {
  // The length test is needed because an empty text has no wrong digit.
  return text.size() == 64 && !containsNonLowercaseHexDigit(text);
}

}  // namespace brannic
