// Conversions between our UTF-8 texts and ICU's UTF-16 strings, shared by the
// text facilities. Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed
// subsequence, as the platform does when it decodes bytes into text.
#pragma once

#include <unicode/utypes.h>

#include <string>
#include <string_view>

namespace support::text::detail {

std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);

// True when every byte is below 0x80; ASCII text needs no Unicode machinery
// for most operations.
bool allASCII(std::string_view text);

// Throws std::runtime_error naming the operation when ICU reports a failure.
void checkICU(UErrorCode status, const char* operation);

}  // namespace support::text::detail
