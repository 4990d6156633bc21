/*
 * Hashes bytes with Nettle and writes the digest through encodeHex; the text tests accept the
 * lower-case form this yields.
 */
#include "Support/hex/sha256_hex.h"

#include <nettle/sha2.h>

#include <array>

#include "Support/hex/hex.h"

namespace support::hex {

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_ctx context;
  sha256_init(&context);
  // An empty span may hold a null pointer, so the update is skipped; the digest of no bytes still
  // results.
  if (!bytes.empty()) sha256_update(&context, bytes.size(), bytes.data());
  sha256_digest(&context, digest.size(), digest.data());
  return encodeHex(digest);
}

std::string sha256Hex(std::string_view text) {
  return sha256Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool isLowercaseHex(std::string_view text) noexcept {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Stricter than isSHA256HexOfAnyCase, which also takes "A"-"F".
bool isLowercaseSHA256Hex(std::string_view text) noexcept { return text.size() == 64 && isLowercaseHex(text); }

}  // namespace support::hex
