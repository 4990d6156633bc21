// Trimming of blanks and tabs only: the space separators (Unicode category Zs, U+0020 and the
// no-break and ideographic spaces among them) and U+0009. Line breaks are content here, unlike
// trimWhitespaceAndNewlines in whitespace.h.
#pragma once

#include <string_view>

namespace support::text {

bool isBlankOrTab(char32_t scalar);

// `utf8` without leading and trailing blanks and tabs; the result views `utf8`. Ill-formed bytes
// are content.
std::string_view trimBlanksAndTabs(std::string_view utf8);

}  // namespace support::text
