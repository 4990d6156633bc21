#include "Platform/crypto/sha256.h"

#include <openssl/evp.h>

#include <algorithm>

#include "Platform/crypto/openssl_support.h"

namespace platform::crypto {

Sha256Digest sha256(ByteView data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

void Sha256::ContextDeleter::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) detail::fail(CryptoErrorCode::libraryFailure);
  detail::check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
}

void Sha256::update(ByteView data) {
  while (!data.empty()) {
    const std::size_t piece = std::min(data.size(), detail::maxChunk);
    detail::check(EVP_DigestUpdate(context_.get(), data.data(), piece));
    data = data.subspan(piece);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  detail::check(EVP_DigestFinal_ex(context_.get(), digest.data(), &length));
  if (length != digest.size()) detail::fail(CryptoErrorCode::libraryFailure);
  detail::check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
  return digest;
}

}  // namespace platform::crypto
