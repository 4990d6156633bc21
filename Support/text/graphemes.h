// Text length as people see it: extended grapheme clusters ("characters").
// An emoji ZWJ sequence, a flag, a letter with combining marks and CR LF each
// count as one character. Ill-formed UTF-8 counts as U+FFFD characters.
// Texts of 2 GiB or more are refused with std::length_error.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace support::text {

// Number of extended grapheme clusters in the UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// The text split into its characters, in order; each piece views `utf8`.
std::vector<std::string_view> characters(std::string_view utf8);

// The longest prefix of at most `limit` characters; never splits a character.
// The result views `utf8`.
std::string_view prefixCharacters(std::string_view utf8, std::size_t limit);

}  // namespace support::text
