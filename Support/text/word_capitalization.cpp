/*
 * Capitalizes in one forward pass over the bytes. Separators are copied unchanged; at any other
 * scalar, the word is scanned to its end, its first scalar is upper-cased and the remainder
 * lower-cased as separate pieces.
 */
#include "Support/text/word_capitalization.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "Support/text/blank_trimming.h"
#include "Support/text/case_mapping.h"
#include "Support/text/whitespace.h"

namespace support::text {
namespace {

bool separatesWords(UChar32 c) {
  // U8_NEXT yields a negative value for ill-formed bytes, which therefore belong to a word.
  if (c < 0) return false;
  const auto scalar = static_cast<char32_t>(c);
  return isBlankOrTab(scalar) || isWhitespaceOrNewline(scalar);
}

}  // namespace

std::string capitalizedWords(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  std::string result;
  result.reserve(utf8.size());
  int32_t at = 0;
  while (at < length) {
    int32_t next = at;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (separatesWords(c)) {
      result.append(utf8.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(next - at)));
      at = next;
      continue;
    }
    // A word: its first scalar upper-cased, the rest up to the next separator lower-cased.
    int32_t end = next;
    // `end` moves only past scalars that are not separators, so the separator itself is left for
    // the next outer round.
    while (end < length) {
      int32_t after = end;
      UChar32 d = 0;
      U8_NEXT(bytes, after, length, d);
      if (separatesWords(d)) break;
      end = after;
    }
    result += uppercased(utf8.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(next - at)));
    // Empty for a one-scalar word, where `end` equals `next`.
    result += lowercased(utf8.substr(static_cast<std::size_t>(next), static_cast<std::size_t>(end - next)));
    at = end;
  }
  return result;
}

}  // namespace support::text
