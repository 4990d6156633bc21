// Canonical (NFC) normalization and canonical equivalence of UTF-8 texts.
// Two texts are equal as texts when their NFC forms are equal, so "é" written
// precomposed (U+00E9) equals "e" + U+0301. Comparing NFC forms byte-wise also
// orders texts by Unicode scalar values. Ill-formed UTF-8 reads as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace support::text {

// The precomposed canonical form (Unicode Normalization Form C).
std::string nfc(std::string_view utf8);

// True when the text already is in NFC (and is well-formed UTF-8).
bool isNFC(std::string_view utf8);

// Canonical equivalence: true when nfc(a) == nfc(b).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace support::text
