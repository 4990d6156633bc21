// Equality of two short texts (record keys, enumeration raw values) for the decoders' lookups,
// done inline: std::string_view's == makes a library call per candidate, and byte-by-byte loops
// mispredict at their end; these texts are a few bytes long, so a couple of word compares settle it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace support::json::detail {

template <class Word>
inline Word loadWord(const char* p) noexcept {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Compares [0, n) of a and b, 1 <= n, by overlapping word loads that stay inside both texts.
// Forced inline: it runs once per member of every object decoded.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (loadWord<std::uint64_t>(a + i) != loadWord<std::uint64_t>(b + i)) return false;
    }
    return loadWord<std::uint64_t>(a + n - 8) == loadWord<std::uint64_t>(b + n - 8);
  }
  if (n >= 4) {
    return loadWord<std::uint32_t>(a) == loadWord<std::uint32_t>(b) &&
           loadWord<std::uint32_t>(a + n - 4) == loadWord<std::uint32_t>(b + n - 4);
  }
  // 1 to 3 bytes: first, middle and last byte cover them all.
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

[[gnu::always_inline]] constexpr bool sameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (std::is_constant_evaluated()) return a == b;
  return a.empty() || sameBytes(a.data(), b.data(), a.size());
}

}  // namespace support::json::detail
