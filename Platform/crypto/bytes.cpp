/*
 * Overwrites memory through explicit_bzero, leaving null pointers and zero sizes alone.
 */
#include "Platform/crypto/bytes.h"

#include <string.h>

namespace platform::crypto {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

}  // namespace platform::crypto
