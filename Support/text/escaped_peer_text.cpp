/*
 * Decodes the text scalar by scalar and copies each one or writes a visible escape for it. Where
 * the strict decoder reports length 0, the loop escapes a single byte and resumes at the next, so
 * it still advances and keeps well-formed text that follows a bad byte.
 */
#include "Support/text/escaped_peer_text.h"

#include <cstdio>

namespace support::text {

// `at` must be below utf8.size(), since the lead byte is read unchecked. After a return of 0,
// `scalar` may hold a partial value.
std::size_t scalarAt(std::string_view utf8, std::size_t at, char32_t& scalar) {
  const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(utf8[index]); };
  const unsigned char lead = byteAt(at);
  if (lead < 0x80) {
    scalar = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, scalar = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, scalar = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > utf8.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byteAt(at + k);
    if ((next & 0xC0) != 0x80) return 0;
    scalar = (scalar << 6) | (next & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below the three-byte minimum 0x800, and is refused as overlong.
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
  return length;
}

bool isEscapedInPeerText(char32_t scalar) {
  return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)          // C0, DEL, C1 (NEL among them)
         || scalar == 0x2028 || scalar == 0x2029                      // line and paragraph separators
         || scalar == 0x061C || scalar == 0x200E || scalar == 0x200F  // ALM, LRM, RLM
         || (scalar >= 0x202A && scalar <= 0x202E)                    // embeddings and overrides
         || (scalar >= 0x2066 && scalar <= 0x2069);                   // isolates
}

std::string escapedPeerText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  char buffer[16];
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t scalar = 0;
    const std::size_t length = scalarAt(utf8, i, scalar);
    if (length == 0) {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(utf8[i])));
      out += buffer;
      ++i;
      continue;
    }
    if (scalar == '\\') {
      out += "\\\\";
    } else if (scalar == '\n') {
      out += "\\n";
    } else if (scalar == '\r') {
      out += "\\r";
    } else if (scalar == '\t') {
      out += "\\t";
    } else if (isEscapedInPeerText(scalar)) {
      std::snprintf(buffer, sizeof buffer, "\\u{%04X}", static_cast<unsigned>(scalar));
      out += buffer;
    } else {
      out.append(utf8.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace support::text
