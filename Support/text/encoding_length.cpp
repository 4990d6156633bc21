/*
 * Counts UTF-16 units by decoding the text, without building a converted copy.
 */
#include "Support/text/encoding_length.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "Support/text/icu_strings.h"

namespace support::text {

std::size_t utf16Length(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int64_t>(utf8.size());
  std::size_t units = 0;
  for (int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // An ill-formed sequence leaves c negative and so counts one unit, as U+FFFD does.
    units += (c > 0xFFFF) ? 2 : 1;
  }
  return units;
}

bool isASCII(std::string_view text) { return detail::allASCII(text); }

}  // namespace support::text
