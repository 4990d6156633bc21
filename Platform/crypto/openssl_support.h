// Internal to the crypto layer: owning handles for OpenSSL objects and the
// helpers that turn library failures into CryptoError without leaving
// anything on OpenSSL's per-thread error queue.
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <climits>
#include <cstddef>
#include <memory>

#include "Platform/crypto/bytes.h"
#include "Platform/crypto/crypto_error.h"

namespace platform::crypto::detail {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const noexcept { Free(object); }
};

using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// Clears OpenSSL's error queue and throws.
[[noreturn]] void fail(CryptoErrorCode code);

// Throws libraryFailure unless `result` is 1 (OpenSSL's success value).
void check(int result);

// OpenSSL refuses a null pointer even with length 0; an empty view gets a
// valid pointer to nothing.
const unsigned char* dataOf(ByteView bytes) noexcept;

// OpenSSL's update calls take int lengths; larger inputs go in pieces.
inline constexpr std::size_t maxChunk = static_cast<std::size_t>(INT_MAX) / 2;

}  // namespace platform::crypto::detail
