#include "Support/text/whitespace.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace support::text {

bool isWhitespaceOrNewline(char32_t scalar) {
  // White_Space already holds every newline; the explicit list documents
  // that the newline half of the set is covered even if the property moves.
  switch (scalar) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029: return true;
    default: return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0;
  }
}

namespace {

// The scalar that starts at `at`, or a negative value for ill-formed bytes;
// `next` receives the offset after it.
UChar32 scalarAt(const uint8_t* bytes, int64_t length, int64_t at, int64_t& next) {
  UChar32 c = 0;
  next = at;
  U8_NEXT(bytes, next, length, c);
  return c;
}

bool isContinuationByte(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int64_t>(utf8.size());

  int64_t start = 0;
  while (start < length) {
    int64_t next = 0;
    const UChar32 c = scalarAt(bytes, length, start, next);
    if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    start = next;
  }

  // Walking back: a well-formed scalar ending at `end` starts at the nearest
  // non-continuation byte at most four bytes back; anything else is content.
  int64_t end = length;
  while (end > start) {
    int64_t lead = end - 1;
    while (lead > start && end - lead < 4 && isContinuationByte(bytes[lead])) --lead;
    int64_t next = 0;
    const UChar32 c = scalarAt(bytes, end, lead, next);
    if (c < 0 || next != end || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    end = lead;
  }
  return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace support::text
