/*
 * Gives OpenSSL callers one failure path, and a non-null pointer for empty input.
 */
#include "Platform/crypto/openssl_support.h"

#include <openssl/err.h>

namespace platform::crypto::detail {

void fail(CryptoErrorCode code) {
  ERR_clear_error();
  throw CryptoError(code);
}

void check(int result) {
  // OpenSSL may report failure as 0 or as a negative number, so only 1 passes.
  if (result != 1) fail(CryptoErrorCode::libraryFailure);
}

const unsigned char* dataOf(ByteView bytes) noexcept {
  static const unsigned char nothing = 0;
  return bytes.empty() ? &nothing : bytes.data();
}

}  // namespace platform::crypto::detail
