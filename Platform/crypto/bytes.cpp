#include "Platform/crypto/bytes.h"

#include <openssl/crypto.h>

namespace platform::crypto {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace platform::crypto
