// 128-bit universally unique identifiers.
// Parsed from the canonical 36-character hyphenated text in either letter case, always written in
// upper case; random identifiers (version 4) come from the operating system's secure generator.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace support {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // all zero
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" or its lower-case form; nothing else.
  static std::optional<Uuid> parse(std::string_view text);
  // A fresh version-4 identifier; throws std::runtime_error if the secure generator fails.
  static Uuid random();

  // Canonical upper-case text, 36 characters.
  std::string string() const;
  // The same text into a caller's buffer of at least 36 bytes.
  void write(char* out) const;
  const Bytes& bytes() const { return bytes_; }

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace support

template <>
struct std::hash<support::Uuid> {
  std::size_t operator()(const support::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    for (std::uint8_t b : id.bytes()) h = (h ^ b) * 1099511628211ULL;
    return h;
  }
};
