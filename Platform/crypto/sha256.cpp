#include "Platform/crypto/sha256.h"

namespace platform::crypto {

Sha256Digest sha256(ByteView data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

Sha256::Sha256() { sha256_init(&context_); }

void Sha256::update(ByteView data) {
  if (!data.empty()) sha256_update(&context_, data.size(), data.data());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  // Nettle starts the context over once the digest is out.
  sha256_digest(&context_, digest.size(), digest.data());
  return digest;
}

}  // namespace platform::crypto
