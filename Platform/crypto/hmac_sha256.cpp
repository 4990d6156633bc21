/*
 * Computes HMAC-SHA256 with Nettle in one pass and checks codes by recomputing them.
 */
#include "Platform/crypto/hmac_sha256.h"

#include <nettle/hmac.h>

#include "Platform/crypto/constant_time.h"

namespace platform::crypto {

HmacSha256Code hmacSha256(ByteView key, ByteView message) {
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, key.size(), key.data());
  // An empty view may carry a null pointer, so it is not handed to Nettle; the code is then that
  // of the empty message.
  if (!message.empty()) hmac_sha256_update(&context, message.size(), message.data());
  HmacSha256Code code{};
  hmac_sha256_digest(&context, code.size(), code.data());
  // The context holds the key's inner and outer states.
  wipe(&context, sizeof context);
  return code;
}

bool isValidHmacSha256(ByteView code, ByteView key, ByteView message) {
  // Only the length check returns early, and it depends on no secret bytes.
  if (code.size() != hmacSha256Size) return false;
  return constantTimeEqual(code, hmacSha256(key, message));
}

}  // namespace platform::crypto
