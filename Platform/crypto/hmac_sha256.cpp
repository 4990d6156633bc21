#include "Platform/crypto/hmac_sha256.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>

#include "Platform/crypto/constant_time.h"
#include "Platform/crypto/openssl_support.h"

namespace platform::crypto {
namespace {

// Fetched once; an EVP_MAC is immutable and may be shared between threads.
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (algorithm == nullptr) detail::fail(CryptoErrorCode::libraryFailure);
  return algorithm;
}

}  // namespace

HmacSha256Code hmacSha256(ByteView key, ByteView message) {
  detail::MacContext context(EVP_MAC_CTX_new(hmacAlgorithm()));
  if (!context) detail::fail(CryptoErrorCode::libraryFailure);
  char digestName[] = "SHA256";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end(),
  };
  detail::check(EVP_MAC_init(context.get(), detail::dataOf(key), key.size(), parameters));
  while (!message.empty()) {
    const std::size_t piece = std::min(message.size(), detail::maxChunk);
    detail::check(EVP_MAC_update(context.get(), message.data(), piece));
    message = message.subspan(piece);
  }
  HmacSha256Code code{};
  std::size_t length = 0;
  detail::check(EVP_MAC_final(context.get(), code.data(), &length, code.size()));
  if (length != code.size()) detail::fail(CryptoErrorCode::libraryFailure);
  return code;
}

bool isValidHmacSha256(ByteView code, ByteView key, ByteView message) {
  if (code.size() != hmacSha256Size) return false;
  return constantTimeEqual(code, hmacSha256(key, message));
}

}  // namespace platform::crypto
