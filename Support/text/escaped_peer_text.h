// Text that another party chose (a peer's display name, what it sent), made safe to put inside a
// message or a log line that a person or a program reads: nothing in it can end the line, move
// the cursor, recolour a terminal or reorder what follows. Control characters (C0, DEL and C1),
// the line and paragraph separators and the bidirectional formatting characters become visible
// escapes, "\" is doubled so an escape cannot be forged, and an ill-formed byte becomes "\xNN";
// everything else stays as it is.
//
//   onError("Rejected remote peer " + support::text::escapedPeerText(name) + ": ...");
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support::text {

// "\n", "\r" and "\t" as such; other escaped characters as "\u{XXXX}" (four or more upper-case
// hexadecimal digits); "\" as "\\"; each ill-formed byte as "\xNN".
std::string escapedPeerText(std::string_view utf8);

// Whether `scalar` is one that escapedPeerText escapes.
bool isEscapedInPeerText(char32_t scalar);

// The scalar of the UTF-8 at `at` and its length in bytes, as escapedPeerText reads it; a length
// of 0 where the bytes are ill-formed (a stray continuation, an overlong form, a surrogate, past
// U+10FFFF, cut short), whose first byte it writes as "\xNN".
std::size_t scalarAt(std::string_view utf8, std::size_t at, char32_t& scalar);

}  // namespace support::text
