// The white-space-and-newlines character set and trimming by it. The set is
// every scalar with the Unicode White_Space property, which includes the line
// breaks U+000A-U+000D, U+0085, U+2028 and U+2029, the no-break spaces U+00A0
// and U+202F and the ideographic space U+3000. Zero-width characters
// (U+200B, U+FEFF) are not in it.
#pragma once

#include <string_view>

namespace support::text {

bool isWhitespaceOrNewline(char32_t scalar);

// `utf8` without leading and trailing members of the set; the result views
// `utf8`. Ill-formed bytes are not white space and stay.
std::string_view trimWhitespaceAndNewlines(std::string_view utf8);

}  // namespace support::text
