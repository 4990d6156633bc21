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
    return sha256Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                   text.size()));
}

}  // namespace support::hex
