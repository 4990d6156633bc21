// Full Unicode case mapping of UTF-8 texts, independent of any language:
// "ß" upper-cases to "SS", "İ" lower-cases to "i" + U+0307, and there is no
// Turkish or Lithuanian tailoring. Each scalar maps on its own, without
// context, as the platform's String does: a word-final capital sigma
// lower-cases to "σ", not "ς". Ill-formed UTF-8 becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace support::text {

std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);

// "A"-"Z" lower-cased and every other byte kept: for texts whose rules fold ASCII letters only
// (hex digests, device names).
std::string asciiLowercased(std::string_view text);

}  // namespace support::text
