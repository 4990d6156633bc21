// Text lengths in encoding units, for limits stated in bytes or UTF-16 code
// units rather than characters (see graphemes.h), and the ASCII test.
// Ill-formed UTF-8 counts as U+FFFD, one per maximal ill-formed subsequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace support::text {

// Bytes of the UTF-8 text (its size; named so that limits read as stated).
inline std::size_t utf8Length(std::string_view utf8) { return utf8.size(); }

// UTF-16 code units of the text: two for each scalar above U+FFFF, else one.
std::size_t utf16Length(std::string_view utf8);

// True when every byte is below 0x80 (true for the empty text).
bool isASCII(std::string_view text);

}  // namespace support::text
