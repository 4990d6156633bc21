#include "Support/base64/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "Support/base64/base64_into.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KIVO_BASE64_AVX2 1
#endif

namespace support {
namespace {

using base64_paths::Path;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- Scalar ------------------------------------------------------------------------------------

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

// Writes the text of in[i..n) from whole groups on, padding included; returns the end.
char* encodeTail(const std::uint8_t* in, std::size_t i, std::size_t n, char* p) {
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  const std::size_t rest = n - i;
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
  return p;
}

// Every 12 bits of input as its two characters, escaped: 2 to 4 bytes of text.
struct EscapedPair {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<EscapedPair, 4096> makeEscapedPairs() {
  std::array<EscapedPair, 4096> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) {
    EscapedPair& pair = pairs[v];
    for (const std::size_t index : {v >> 6, v & 63}) {
      if (index == 63) pair.text[pair.length++] = '\\';
      pair.text[pair.length++] = kAlphabet[index];
    }
  }
  return pairs;
}
constexpr auto kEscapedPairs = makeEscapedPairs();

// A buffer kept per thread for intermediate text, grown as needed and never shrunk.
char* scratch(std::size_t size) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t capacity = 0;
  if (capacity < size) {
    buffer.reset(new char[size]);
    capacity = size;
  }
  return buffer.get();
}

// Appends text to a string or to bytes.
void appendText(std::string& out, const char* text, std::size_t n) { out.append(text, n); }
void appendText(Bytes& out, const char* text, std::size_t n) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  out.insert(out.end(), bytes, bytes + n);
}

template <class Out>
void encodeEscapingSlashScalar(std::span<const std::uint8_t> bytes, Out& out) {
  const std::uint8_t* const data = bytes.data();
  const std::size_t n = bytes.size();
  // Worst case: every character escaped; pairs are copied four bytes at a time.
  char* const begin = scratch((n + 2) / 3 * 8 + 8);
  char* __restrict q = begin;
  // A "/" becomes a backslash plus the "/" that is always written after it.
  auto put = [&q](std::uint32_t index) {
    const bool slash = index == 63;
    q[0] = slash ? '\\' : kAlphabet[index];
    q[1] = '/';
    q += 1 + static_cast<std::size_t>(slash);
  };
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    const EscapedPair& high = kEscapedPairs[v >> 12];
    const EscapedPair& low = kEscapedPairs[v & 0xFFF];
    std::memcpy(q, high.text, 4);
    q += high.length;
    std::memcpy(q, low.text, 4);
    q += low.length;
  }
  if (i < n) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0u);
    put(v >> 18);
    put((v >> 12) & 63);
    if (i + 1 < n) {
      put((v >> 6) & 63);
    } else {
      *q++ = '=';
    }
    *q++ = '=';
  }
  appendText(out, begin, static_cast<std::size_t>(q - begin));
}

// Decodes `text` into `out` of its decoded size, starting at character `i` and byte `p` of
// whole unpadded groups already done; `seen` carries the bad-character bit of those.
std::optional<Bytes> finishDecode(std::string_view text, std::size_t padding, std::size_t i, std::size_t written,
                                  bool bad, Bytes& out) {
  const char* in = text.data();
  std::uint8_t* p = out.data() + written;
  const std::size_t full = text.size() - (padding ? 4 : 0);
  std::uint32_t seen = bad ? kBadCharacter : 0;
  // Every whole group but the last has a fourth byte of room behind it.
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
  return std::move(out);
}

// The padding of a text of whole groups (0, 1 or 2), or nothing for a text of another length.
std::optional<std::size_t> paddingOf(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  return padding;
}

// Copies `text` to `out` with every "\/" read as "/"; false at any other backslash. `out` has
// room for the text plus 32 bytes.
bool unescapeSlashScalar(std::string_view text, char* out, std::size_t& length) {
  const char* s = text.data();
  const char* const end = s + text.size();
  char* q = out;
  while (s < end) {
    const void* at = std::memchr(s, '\\', static_cast<std::size_t>(end - s));
    const char* stop = at ? static_cast<const char*>(at) : end;
    std::memcpy(q, s, static_cast<std::size_t>(stop - s));
    q += stop - s;
    s = stop;
    if (s == end) break;
    if (s + 1 == end || s[1] != '/') return false;
    *q++ = '/';
    s += 2;
  }
  length = static_cast<std::size_t>(q - out);
  return true;
}

// ---- AVX2 --------------------------------------------------------------------------------------

#ifdef KIVO_BASE64_AVX2

// Six-bit indices to their characters: each index's offset to its character comes from a
// 16-entry table chosen by its range (0-25, 26-51, 52-61, 62, 63).
__attribute__((target("avx2"))) inline __m256i indicesToText(__m256i indices) {
  __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
  range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                           'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), indices);
}

// 24 input bytes (12 in each 128-bit half) to their 32 six-bit indices, one per byte.
__attribute__((target("avx2"))) inline __m256i bytesToIndices(__m256i in) {
  in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5,
                                                4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i high =
      _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
  const __m256i low =
      _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(high, low);
}

// Encodes whole blocks of 24 bytes while 28 can be read; returns the bytes consumed.
__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), indicesToText(bytesToIndices(v)));
  }
  return i;
}

__attribute__((target("avx2"))) void encodeAvx2(std::span<const std::uint8_t> in, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + (in.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  const std::size_t done = encodeBlocksAvx2(in.data(), in.size(), p);
  encodeTail(in.data(), done, in.size(), p + done / 3 * 4);
}

// For each set of places of "/" among 8 characters (a bit each), the shuffle that writes them
// with a backslash before each "/": the index of the character for each place of the output,
// or 0x80 where a backslash goes (and past the end).
constexpr std::array<std::array<std::uint8_t, 16>, 256> makeEscapeShuffles() {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    auto& shuffle = table[mask];
    for (auto& index : shuffle) index = 0x80;
    unsigned at = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if (mask & (1u << j)) ++at;  // the backslash
      shuffle[at++] = static_cast<std::uint8_t>(j);
    }
  }
  return table;
}
alignas(16) constexpr auto kEscapeShuffles = makeEscapeShuffles();

// For each set of places of backslashes among 8 characters, the shuffle that leaves them out.
constexpr std::array<std::array<std::uint8_t, 16>, 256> makeUnescapeShuffles() {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    auto& shuffle = table[mask];
    for (auto& index : shuffle) index = 0x80;
    unsigned at = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if (!(mask & (1u << j))) shuffle[at++] = static_cast<std::uint8_t>(j);
    }
  }
  return table;
}
alignas(16) constexpr auto kUnescapeShuffles = makeUnescapeShuffles();

// Writes the eight characters of `chars` from `from` on with a backslash before each "/" at
// `places`, 16 bytes stored; returns the end of what counts.
__attribute__((target("avx2"))) inline char* escapeGroup(__m128i chars, unsigned from, unsigned places, char* q) {
  __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kEscapeShuffles[places].data()));
  // Indices of the upper eight; the 0x80 of a backslash keeps its top bit.
  shuffle = _mm_add_epi8(shuffle, _mm_set1_epi8(static_cast<char>(from)));
  const __m128i wide = _mm_blendv_epi8(_mm_shuffle_epi8(chars, shuffle), _mm_set1_epi8('\\'), shuffle);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), wide);
  return q + 8 + std::popcount(places);
}

template <class Out>
__attribute__((target("avx2"))) void encodeEscapingSlashAvx2(std::span<const std::uint8_t> in, Out& out) {
  // In pieces whose text stays in the first-level cache; each block of 32 characters is
  // escaped straight from its register.
  constexpr std::size_t piece = 3 * 1024;
  char escaped[piece / 3 * 4 * 2 + 64];
  const __m256i slash = _mm256_set1_epi8('/');
  std::size_t i = 0;
  do {
    const std::size_t n = std::min(piece, in.size() - i);
    const std::uint8_t* bytes = in.data() + i;
    char* q = escaped;
    std::size_t done = 0;
    for (; done + 28 <= n; done += 24) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done + 12));
      const __m256i text = indicesToText(bytesToIndices(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1)));
      const auto places = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, slash)));
      // Three blocks in five of random bytes hold no "/": stored whole, which saves more than
      // the mispredicted branch of the others costs.
      if (places == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), text);
        q += 32;
        continue;
      }
      const __m128i low = _mm256_castsi256_si128(text);
      const __m128i high = _mm256_extracti128_si256(text, 1);
      q = escapeGroup(low, 0, places & 0xFF, q);
      q = escapeGroup(low, 8, (places >> 8) & 0xFF, q);
      q = escapeGroup(high, 0, (places >> 16) & 0xFF, q);
      q = escapeGroup(high, 8, places >> 24, q);
    }
    char plain[40];
    const char* const plainEnd = encodeTail(bytes, done, n, plain);
    for (const char* c = plain; c != plainEnd; ++c) {
      if (*c == '/') *q++ = '\\';
      *q++ = *c;
    }
    appendText(out, escaped, static_cast<std::size_t>(q - escaped));
    i += n;
  } while (i < in.size());
}

// Decodes whole blocks of 32 characters while 32 bytes of room remain behind; returns the
// characters consumed and sets `bad` if any was outside the alphabet. Each character is checked
// and mapped by three table look-ups on its nibbles: its low nibble's and its high nibble's
// classes share a bit exactly when it is outside the alphabet, and its high nibble ("/" apart,
// the one character of its class with its own offset) picks the offset to its index.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const char* in, std::size_t chars, std::uint8_t* out,
                                                             std::size_t room, bool& bad) {
  // Classes of the low nibble, a bit for each range it leaves out: bit 0 all but B and F (of
  // 0x20-0x2F only '+' and '/'), bit 1 A to F (0x3A-0x3F), bit 2 0 (0x40 and 0x60), bit 3 B to F
  // (0x5B-0x5F and 0x7B-0x7F), bit 4 every nibble.
  const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                              0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                              0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  // Classes of the high nibble: 0x2_ bit 0, 0x3_ bit 1, 0x4_ and 0x6_ bit 2, 0x5_ and 0x7_
  // bit 3; the rest (controls, 0x80 and above) bit 4, which every low nibble shares.
  const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                               0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                               0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Offsets by high nibble ("/" looks up the place before its own, 1): '+' 62, '0' 52, 'A' 0, 'a' 26.
  const __m256i offsets = _mm256_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',
                                           0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  std::size_t i = 0;
  std::size_t j = 0;
  __m256i invalid = _mm256_setzero_si256();
  for (; i + 32 <= chars && j + 32 <= room; i += 32, j += 24) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    const __m256i low = _mm256_and_si256(v, nibble);
    invalid = _mm256_or_si256(invalid, _mm256_and_si256(_mm256_shuffle_epi8(lowClasses, low),
                                                         _mm256_shuffle_epi8(highClasses, high)));
    const __m256i place = _mm256_add_epi8(high, _mm256_cmpeq_epi8(v, slash));
    const __m256i indices = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, place));
    // Four indices a b c d per 32 bits to a<<18 | b<<12 | c<<6 | d, then its three bytes high first.
    const __m256i pairs = _mm256_maddubs_epi16(indices, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed =
        _mm256_shuffle_epi8(words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                                    5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), joined);
  }
  bad = _mm256_testz_si256(invalid, invalid) == 0;
  return i;
}

__attribute__((target("avx2"))) std::optional<Bytes> decodeAvx2(std::string_view text) {
  const auto padding = paddingOf(text);
  if (!padding) return std::nullopt;
  Bytes out(text.size() / 4 * 3 - *padding);
  const std::size_t full = text.size() - (*padding ? 4 : 0);
  bool bad = false;
  const std::size_t done = decodeBlocksAvx2(text.data(), full, out.data(), out.size(), bad);
  if (bad) return std::nullopt;
  return finishDecode(text, *padding, done, done / 4 * 3, false, out);
}

// Copies `text` to `out` with every "\/" read as "/"; false at any other backslash. `out` has
// room for the text plus 32 bytes. Thirty-two characters at a time: every backslash must have a
// "/" right after it, and each group of eight is narrowed by one shuffle that leaves its
// backslashes out.
__attribute__((target("avx2"))) bool unescapeSlashAvx2(std::string_view text, char* out, std::size_t& length) {
  const char* s = text.data();
  const char* const end = s + text.size();
  char* q = out;
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i slash = _mm256_set1_epi8('/');
  std::uint32_t stray = 0;
  for (; s + 32 <= end; s += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const auto escapes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, backslash)));
    const auto slashes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, slash)));
    const std::uint32_t nextIsSlash = s + 32 < end && s[32] == '/' ? 1u : 0u;
    stray |= escapes & ~((slashes >> 1) | (nextIsSlash << 31));
    // Most blocks hold no escape and are copied whole (see the encoder).
    if (escapes == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), v);
      q += 32;
      continue;
    }
    for (unsigned group = 0; group < 4; ++group) {
      const unsigned places = (escapes >> (8 * group)) & 0xFF;
      const __m128i chars = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * group));
      const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kUnescapeShuffles[places].data()));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(chars, shuffle));
      q += 8 - std::popcount(places);
    }
  }
  if (stray != 0) return false;
  for (; s < end; ++s) {
    if (*s == '\\') {
      if (s + 1 == end || s[1] != '/') return false;
      ++s;
    }
    *q++ = *s;
  }
  length = static_cast<std::size_t>(q - out);
  return true;
}

bool cpuHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

#endif  // KIVO_BASE64_AVX2

void encodeScalar(std::span<const std::uint8_t> in, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + (in.size() + 2) / 3 * 4);
  encodeTail(in.data(), 0, in.size(), out.data() + start);
}

std::optional<Bytes> decodeScalar(std::string_view text) {
  const auto padding = paddingOf(text);
  if (!padding) return std::nullopt;
  Bytes out(text.size() / 4 * 3 - *padding);
  return finishDecode(text, *padding, 0, 0, false, out);
}

bool unescapeSlash(Path path, std::string_view text, char* out, std::size_t& length) {
#ifdef KIVO_BASE64_AVX2
  if (path == Path::avx2 && cpuHasAvx2()) return unescapeSlashAvx2(text, out, length);
#endif
  (void)path;
  return unescapeSlashScalar(text, out, length);
}

// Decodes `chars` characters of whole unpadded groups to `out`, which has 32 bytes of room
// behind their bytes; false when any character is outside the alphabet.
bool decodeGroups(Path path, const char* in, std::size_t chars, std::uint8_t* out) {
  std::size_t done = 0;
  bool bad = false;
#ifdef KIVO_BASE64_AVX2
  if (path == Path::avx2 && cpuHasAvx2()) done = decodeBlocksAvx2(in, chars, out, chars / 4 * 3 + 32, bad);
#endif
  (void)path;
  std::uint32_t seen = bad ? kBadCharacter : 0;
  std::uint8_t* p = out + done / 4 * 3;
  for (std::size_t i = done; i < chars; i += 4, p += 3) {
    const std::uint32_t n = group(in + i);
    seen |= n;
    storeThreeOfFour(n, p);
  }
  return (seen & kBadCharacter) == 0;
}

// The text is unescaped and decoded a piece at a time, each piece small enough to stay in the
// first-level cache, so the text is read from memory once and the bytes written once. A piece
// ends after a whole "\/"; the characters short of a whole group carry over to the next piece.
bool decodeEscapedSlashInPieces(Path path, std::string_view text, Bytes& out) {
  constexpr std::size_t piece = 4096;
  // What carries over, the piece, the "/" of an escape that ends it, and the unescapers' room.
  char buffer[3 + piece + 1 + 32];
  // Escapes only shorten the text, so its unescaped size bounds the bytes.
  out.resize(text.size() / 4 * 3 + 32);
  const char* s = text.data();
  const char* const end = s + text.size();
  std::size_t carried = 0;
  std::size_t written = 0;
  for (;;) {
    const char* stop = s + std::min(piece, static_cast<std::size_t>(end - s));
    if (stop != end && stop[-1] == '\\') ++stop;
    std::size_t length = 0;
    if (!unescapeSlash(path, std::string_view(s, static_cast<std::size_t>(stop - s)), buffer + carried, length)) {
      return false;
    }
    length += carried;
    s = stop;
    if (s == end) {
      const std::string_view last(buffer, length);
      const auto padding = paddingOf(last);
      if (!padding) return false;
      const std::size_t full = length - (*padding ? 4 : 0);
      if (!decodeGroups(path, buffer, full, out.data() + written)) return false;
      written += full / 4 * 3;
      if (*padding) {
        const std::uint32_t n =
            place(0, last[full]) | place(1, last[full + 1]) | (*padding == 1 ? place(2, last[full + 2]) : 0);
        if (n & kBadCharacter) return false;
        // Bits below the last whole byte must be zero, so every byte string has one text.
        if ((*padding == 2 ? (n & 0xFFFF) : (n & 0xFF)) != 0) return false;
        out[written++] = static_cast<std::uint8_t>(n >> 16);
        if (*padding == 1) out[written++] = static_cast<std::uint8_t>(n >> 8);
      }
      out.resize(written);
      return true;
    }
    const std::size_t whole = length / 4 * 4;
    if (!decodeGroups(path, buffer, whole, out.data() + written)) return false;
    written += whole / 4 * 3;
    carried = length - whole;
    std::memmove(buffer, buffer + whole, carried);
  }
}

Path fastest() {
#ifdef KIVO_BASE64_AVX2
  if (cpuHasAvx2()) return Path::avx2;
#endif
  return Path::scalar;
}

}  // namespace

namespace base64_paths {

bool available(Path path) {
  if (path == Path::scalar) return true;
#ifdef KIVO_BASE64_AVX2
  return cpuHasAvx2();
#else
  return false;
#endif
}

void encodeAppend(Path path, std::span<const std::uint8_t> bytes, std::string& out) {
#ifdef KIVO_BASE64_AVX2
  if (path == Path::avx2 && cpuHasAvx2()) return encodeAvx2(bytes, out);
#endif
  (void)path;
  encodeScalar(bytes, out);
}

void encodeAppendEscapingSlash(Path path, std::span<const std::uint8_t> bytes, std::string& out) {
#ifdef KIVO_BASE64_AVX2
  if (path == Path::avx2 && cpuHasAvx2()) return encodeEscapingSlashAvx2(bytes, out);
#endif
  (void)path;
  encodeEscapingSlashScalar(bytes, out);
}

void encodeAppendEscapingSlash(Path path, std::span<const std::uint8_t> bytes, Bytes& out) {
#ifdef KIVO_BASE64_AVX2
  if (path == Path::avx2 && cpuHasAvx2()) return encodeEscapingSlashAvx2(bytes, out);
#endif
  (void)path;
  encodeEscapingSlashScalar(bytes, out);
}

std::optional<Bytes> decode(Path path, std::string_view text) {
#ifdef KIVO_BASE64_AVX2
  if (path == Path::avx2 && cpuHasAvx2()) return decodeAvx2(text);
#endif
  (void)path;
  return decodeScalar(text);
}

std::optional<Bytes> decodeEscapedSlash(Path path, std::string_view text) {
  Bytes out;
  if (!decodeEscapedSlash(path, text, out)) return std::nullopt;
  return out;
}

bool decodeEscapedSlash(Path path, std::string_view text, Bytes& out) {
  if (!decodeEscapedSlashInPieces(path, text, out)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace base64_paths

void base64EncodeAppend(std::span<const std::uint8_t> bytes, std::string& out) {
  base64_paths::encodeAppend(fastest(), bytes, out);
}

void base64EncodeAppendEscapingSlash(std::span<const std::uint8_t> bytes, std::string& out) {
  base64_paths::encodeAppendEscapingSlash(fastest(), bytes, out);
}

void base64EncodeAppendEscapingSlash(std::span<const std::uint8_t> bytes, Bytes& out) {
  base64_paths::encodeAppendEscapingSlash(fastest(), bytes, out);
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64EncodeAppend(bytes, out);
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) { return base64_paths::decode(fastest(), text); }

std::optional<Bytes> base64DecodeEscapedSlash(std::string_view text) {
  return base64_paths::decodeEscapedSlash(fastest(), text);
}

bool base64DecodeEscapedSlash(std::string_view text, Bytes& out) {
  return base64_paths::decodeEscapedSlash(fastest(), text, out);
}

}  // namespace support
