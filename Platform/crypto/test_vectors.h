// Test-only helpers for writing known-answer vectors as hexadecimal text.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Support/base64/base64.h"
#include "Support/hex/hex.h"

namespace platform::crypto::test_vectors {

// The bytes of a vector written in hex; spaces are ignored for readability.
inline support::Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n') digits.push_back(c);
  }
  auto bytes = support::hex::decodeHex(digits);
  if (!bytes) throw std::invalid_argument("bad hex in test vector");
  return *bytes;
}

inline std::string hexOf(std::span<const std::uint8_t> bytes) { return support::hex::encodeHex(bytes); }

}  // namespace platform::crypto::test_vectors
