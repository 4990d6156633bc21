// Standard base64 (RFC 4648 alphabet, "=" padding) and the byte-string value type it encodes.
// Decoding is strict: no white space, no missing or extra padding, no stray bits in the last
// character; anything else is refused rather than repaired. Long inputs take a vectorised path
// where the processor has one (chosen once at run time); every path gives the same bytes.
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
// Appends the encoding with every "/" written "\/": the text of a JSON string holding the
// encoding, as writers that escape the solidus put it.
void base64EncodeAppendEscapingSlash(std::span<const std::uint8_t> bytes, std::string& out);
// The same text appended to bytes (for a frame written in place, behind its length prefix).
void base64EncodeAppendEscapingSlash(std::span<const std::uint8_t> bytes, Bytes& out);

std::optional<Bytes> base64Decode(std::string_view text);
// The bytes of the text of a JSON string holding an encoding, in which "/" may also appear as
// "\/": what base64Decode gives once each "\/" is read as "/". Empty for anything base64Decode
// refuses and for any other backslash (such texts are left to a full JSON reader).
std::optional<Bytes> base64DecodeEscapedSlash(std::string_view text);

// The paths behind the functions above, each callable on its own so that the vectorised one can
// be held to the scalar one (tests, differential fuzzing). The functions above use the
// vectorised path when available() says the processor runs it.
namespace base64_paths {
enum class Path { scalar, avx2 };
bool available(Path path);
void encodeAppend(Path path, std::span<const std::uint8_t> bytes, std::string& out);
void encodeAppendEscapingSlash(Path path, std::span<const std::uint8_t> bytes, std::string& out);
void encodeAppendEscapingSlash(Path path, std::span<const std::uint8_t> bytes, Bytes& out);
std::optional<Bytes> decode(Path path, std::string_view text);
std::optional<Bytes> decodeEscapedSlash(Path path, std::string_view text);
}  // namespace base64_paths

}  // namespace support
