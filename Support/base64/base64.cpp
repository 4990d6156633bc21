#include "Support/base64/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace support {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One table per place in a group of four characters: each character's six bits already shifted
// to where they land in the group's 24 bits. A character outside the alphabet sets bit 24, so
// OR-ing every group's value together tells at the end whether any character was bad.
constexpr std::uint32_t kBadCharacter = 1u << 24;

constexpr std::array<std::uint32_t, 256> makeDecodeTable(unsigned shift) {
  std::array<std::uint32_t, 256> t{};
  for (auto& v : t) v = kBadCharacter;
  for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i << shift;
  return t;
}
constexpr std::array<std::uint32_t, 256> kDecode[4] = {makeDecodeTable(18), makeDecodeTable(12), makeDecodeTable(6),
                                                       makeDecodeTable(0)};

std::uint32_t place(std::size_t at, char c) { return kDecode[at][static_cast<unsigned char>(c)]; }

// The 24 bits of four characters, or kBadCharacter among them.
std::uint32_t group(const char* p) { return place(0, p[0]) | place(1, p[1]) | place(2, p[2]) | place(3, p[3]); }

// A group's three bytes as one four-byte store; the fourth byte is overwritten by the next group.
void storeThreeOfFour(std::uint32_t n, std::uint8_t* out) {
  std::uint32_t word = n << 8;
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(out, &word, sizeof word);
}

}  // namespace

void base64EncodeAppend(std::span<const std::uint8_t> in, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + (in.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  } else if (rest == 2) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = '=';
  }
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64EncodeAppend(bytes, out);
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out(text.size() / 4 * 3 - padding);
  std::uint8_t* p = out.data();
  const char* in = text.data();
  const std::size_t full = text.size() - (padding ? 4 : 0);
  std::uint32_t seen = 0;
  // Every whole group but the last has a fourth byte of room behind it.
  std::size_t i = 0;
  for (; i + 4 < full; i += 4, p += 3) {
    const std::uint32_t n = group(in + i);
    seen |= n;
    storeThreeOfFour(n, p);
  }
  if (i < full) {
    const std::uint32_t n = group(in + i);
    seen |= n;
    p[0] = static_cast<std::uint8_t>(n >> 16);
    p[1] = static_cast<std::uint8_t>(n >> 8);
    p[2] = static_cast<std::uint8_t>(n);
    p += 3;
  }
  if (padding) {
    const std::uint32_t n = place(0, in[full]) | place(1, in[full + 1]) | (padding == 1 ? place(2, in[full + 2]) : 0);
    seen |= n;
    // Bits below the last whole byte must be zero, so every byte string has one text.
    if ((padding == 2 ? (n & 0xFFFF) : (n & 0xFF)) != 0) return std::nullopt;
    p[0] = static_cast<std::uint8_t>(n >> 16);
    if (padding == 1) p[1] = static_cast<std::uint8_t>(n >> 8);
  }
  if (seen & kBadCharacter) return std::nullopt;
  return out;
}

}  // namespace support
