/*
 * Encodes random bytes as hexadecimal text, appending two digits for each byte.
 */
#include "Platform/fs/random_name.h"

#include "Platform/crypto/secure_random.h"

namespace platform::fs {

std::string randomHexName(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const support::Bytes random = crypto::randomBytes(bytes);
  std::string name;
  name.reserve(bytes * 2);
  for (std::uint8_t byte : random) {
    // High half first; small bytes keep their zero: 0x0a gives "0a".
    name += kDigits[byte >> 4];
    name += kDigits[byte & 15];
  }
  return name;
}

}  // namespace platform::fs
