// Word capitalisation of UTF-8 text: words are separated by blanks, tabs and line breaks, and
// each word gets its first character upper-cased and the rest lower-cased, with the full,
// language-independent case mappings ("deep think" -> "Deep Think", "FAST" -> "Fast").
// Separators are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace support::text {

std::string capitalizedWords(std::string_view utf8);

}  // namespace support::text
