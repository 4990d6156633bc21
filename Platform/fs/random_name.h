// Unpredictable file names: `bytes` bytes of the system's secure random source written as
// lower-case hexadecimal (two digits a byte), so no other process can guess a name before it
// exists. Fails as the random source does (a CryptoError) when no randomness can be had.
//
//   const std::string name = "." + randomHexName(8) + ".tmp";   // 16 hex digits
#pragma once

#include <cstddef>
#include <string>

namespace platform::fs {

std::string randomHexName(std::size_t bytes);

}  // namespace platform::fs
