// OpenSSL's SHA-256 calls without a digest object: a digest object starts
// OpenSSL's provider machinery at its first use, about 2 ms that every
// short-lived program hashing once would pay. The calls are deprecated in
// OpenSSL 3 but remain part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Support/hex/sha256_hex.h"

#include <openssl/sha.h>

#include <array>
#include <stdexcept>

#include "Support/hex/hex.h"

namespace support::hex {

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256_CTX context;
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, bytes.data(), bytes.size()) != 1 ||
      SHA256_Final(digest.data(), &context) != 1) {
    throw std::runtime_error("SHA-256 could not be computed.");
  }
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

bool isLowercaseSHA256Hex(std::string_view text) noexcept { return text.size() == 64 && isLowercaseHex(text); }

}  // namespace support::hex
