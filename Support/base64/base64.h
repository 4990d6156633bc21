// Standard base64 (RFC 4648 alphabet, "=" padding) and the byte-string value type it encodes.
// Decoding is strict: no white space, no missing or extra padding, no stray bits in the last
// character; anything else is refused rather than repaired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Binary data as a value. Distinct from std::vector<std::uint8_t> so that the JSON codec writes it
// as base64 text rather than as an array of numbers.
class Bytes : public std::vector<std::uint8_t> {
 public:
  using std::vector<std::uint8_t>::vector;
  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> v) : std::vector<std::uint8_t>(std::move(v)) {}
  static Bytes fromString(std::string_view s) { return Bytes(s.begin(), s.end()); }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }
  friend bool operator==(const Bytes& a, const Bytes& b) {
    return static_cast<const std::vector<std::uint8_t>&>(a) == static_cast<const std::vector<std::uint8_t>&>(b);
  }
};

std::string base64Encode(std::span<const std::uint8_t> bytes);
inline std::string base64Encode(std::string_view bytes) {
  return base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Appends the encoding to `out` (the JSON writer uses this to avoid a temporary).
void base64EncodeAppend(std::span<const std::uint8_t> bytes, std::string& out);

std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace support
