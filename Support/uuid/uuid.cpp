#include "Support/uuid/uuid.h"

#include <sys/random.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {
namespace {

// Hex digits of either case, as the high and as the low half of a byte. Anything else reads as
// 0x100, so a single OR over a whole identifier tells whether a character was out of place.
constexpr std::uint16_t kBad = 0x100;

constexpr std::array<std::uint16_t, 256> makeHexTable(unsigned shift) {
  std::array<std::uint16_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (unsigned c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint16_t>((c - '0') << shift);
  for (unsigned c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint16_t>((c - 'a' + 10) << shift);
  for (unsigned c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint16_t>((c - 'A' + 10) << shift);
  return t;
}
constexpr auto kHighHalf = makeHexTable(4);
constexpr auto kLowHalf = makeHexTable(0);

// Where each byte's two digits start in "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", eight bytes a row.
constexpr std::uint8_t kDigitAt[2][8] = {{0, 2, 4, 6, 9, 11, 14, 16}, {19, 21, 24, 26, 28, 30, 32, 34}};

// Eight bytes of the identifier, the first in the most significant place; `bad` collects the
// out-of-range marks.
std::uint64_t readRow(const char* text, const std::uint8_t (&at)[8], std::uint32_t& bad) {
  std::uint64_t row = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint32_t byte =
        kHighHalf[static_cast<unsigned char>(text[at[i]])] | kLowHalf[static_cast<unsigned char>(text[at[i] + 1u])];
    bad |= byte;
    row |= std::uint64_t{byte & 0xFFu} << (56 - 8 * i);
  }
  return row;
}

void storeBigEndian(std::uint64_t row, std::uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) row = __builtin_bswap64(row);
  std::memcpy(out, &row, sizeof row);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  std::uint32_t bad = 0;
  const std::uint64_t high = readRow(text.data(), kDigitAt[0], bad);
  const std::uint64_t low = readRow(text.data(), kDigitAt[1], bad);
  if (bad > 0xFF) return std::nullopt;
  // Whole words into place: built byte by byte, the result would be read back as words by the
  // caller and stall on it.
  std::optional<Uuid> id(std::in_place);
  storeBigEndian(high, id->bytes_.data());
  storeBigEndian(low, id->bytes_.data() + 8);
  return id;
}

Uuid Uuid::random() {
  Bytes bytes{};
  // Sixteen bytes come whole once the generator is seeded; a signal may still interrupt the wait
  // for that at boot.
  ssize_t count = 0;
  do {
    count = ::getrandom(bytes.data(), bytes.size(), 0);
  } while (count < 0 && errno == EINTR);
  if (count != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("secure random generator failed");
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
