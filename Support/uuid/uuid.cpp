#include "Support/uuid/uuid.h"

#include <openssl/rand.h>

#include <array>

#include <stdexcept>

namespace support {
namespace {

constexpr std::array<std::int8_t, 256> makeHexTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}
constexpr auto kHex = makeHexTable();

int hexValue(char c) { return kHex[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  static constexpr std::uint8_t offsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  Bytes bytes{};
  int bad = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hexValue(text[offsets[i]]);
    const int lo = hexValue(text[offsets[i] + 1u]);
    bad |= hi | lo;
    bytes[i] = static_cast<std::uint8_t>((static_cast<unsigned>(hi) << 4) | (static_cast<unsigned>(lo) & 0x0Fu));
  }
  if (bad < 0) return std::nullopt;
  return Uuid(bytes);
}

Uuid Uuid::random() {
  Bytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("secure random generator failed");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

void Uuid::write(char* out) const {
  static constexpr char digits[] = "0123456789ABCDEF";
  char* p = out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = digits[bytes_[i] >> 4];
    *p++ = digits[bytes_[i] & 0x0F];
  }
}

std::string Uuid::string() const {
  std::string s(36, '\0');
  write(s.data());
  return s;
}

}  // namespace support
