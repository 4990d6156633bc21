/*
 * Compares bytes through Nettle's constant-time routine, settling unequal lengths and empty inputs
 * before calling it.
 */
#include "Platform/crypto/constant_time.h"

#include <nettle/memops.h>

namespace platform::crypto {

bool constantTimeEqual(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return nettle_memeql_sec(a.data(), b.data(), a.size()) != 0;
}

}  // namespace platform::crypto
