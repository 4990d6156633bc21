// OpenSSL 3 marks its digest-specific calls deprecated in favour of digest
// objects; they remain part of its interface, and they are what keeps a
// process's first hash cheap (see the header).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Platform/crypto/sha256.h"

#include <algorithm>

#include "Platform/crypto/openssl_support.h"

namespace platform::crypto {

Sha256Digest sha256(ByteView data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

Sha256::Sha256() { detail::check(SHA256_Init(&context_)); }

void Sha256::update(ByteView data) {
  while (!data.empty()) {
    const std::size_t piece = std::min(data.size(), detail::maxChunk);
    detail::check(SHA256_Update(&context_, data.data(), piece));
    data = data.subspan(piece);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  detail::check(SHA256_Final(digest.data(), &context_));
  detail::check(SHA256_Init(&context_));
  return digest;
}

}  // namespace platform::crypto
