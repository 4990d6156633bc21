#include "Support/hex/sha256_hex.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "Support/hex/hex.h"

namespace support::hex {

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    ERR_clear_error();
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
