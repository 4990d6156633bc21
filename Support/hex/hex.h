// Hexadecimal text of byte strings: lower-case encoding and a strict decoder.
// Encoding always writes two lower-case digits per byte ("%02x"), no separator.
// Decoding accepts only an even number of digits 0-9, a-f, A-F and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Support/base64/base64.h"

namespace support::hex {

// Two lower-case hexadecimal digits per byte, in byte order; "" for no bytes.
std::string encodeHex(std::span<const std::uint8_t> bytes);

// The bytes written by `text`, or nothing when the text has an odd length or
// holds any character that is not a hexadecimal digit (no white space, no "0x").
// Upper- and lower-case digits are both accepted; "" decodes to no bytes.
std::optional<Bytes> decodeHex(std::string_view text);

}  // namespace support::hex
