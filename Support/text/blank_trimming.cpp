/*
 * Trims by decoding scalars inward from both ends, stopping at the first that is ill-formed or
 * neither blank nor tab.
 */
#include "Support/text/blank_trimming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace support::text {

bool isBlankOrTab(char32_t scalar) {
  if (scalar == U'\t' || scalar == U' ') return true;
  // Space is the only ASCII space separator and has matched above, so ASCII needs no ICU lookup.
  if (scalar < 0x80) return false;
  return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

std::string_view trimBlanksAndTabs(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !isBlankOrTab(static_cast<char32_t>(c))) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    // start bounds the backward read, so it stays out of the trimmed front; an all-blank text
    // gives an empty view.
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !isBlankOrTab(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace support::text
