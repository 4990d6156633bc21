/*
 * Converts between UTF-8 and UTF-16 through ICU's C functions. Each conversion checks the length
 * before narrowing it to int32_t, allocates for the worst case, converts in one pass and shrinks
 * to the length written.
 */
#include "Support/text/icu_strings.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <stdexcept>

namespace support::text::detail {
namespace {

constexpr UChar32 replacementCharacter = 0xFFFD;

}  // namespace

void checkICU(UErrorCode status, const char* operation) {
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("Unicode text operation failed: ") + operation + ".");
  }
}

std::u16string toUTF16(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("Text is too long for Unicode processing.");
  }
  // A UTF-8 text never has more UTF-16 units than bytes, so one pass suffices.
  std::u16string out(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), replacementCharacter, nullptr, &status);
  // ASCII input fills the buffer exactly, "abc" giving three units, which leaves no room for ICU's
  // terminator. Nothing is lost, as the string keeps its own.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  checkICU(status, "UTF-8 decoding");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string toUTF8(std::u16string_view utf16) {
  // Dividing by 3 keeps the tripled size below within the int32_t capacity passed to ICU.
  if (utf16.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
    throw std::length_error("Text is too long for Unicode processing.");
  }
  // Three bytes per UTF-16 unit is the most UTF-8 can need.
  std::string out(utf16.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                     static_cast<int32_t>(utf16.size()), replacementCharacter, nullptr, &status);
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  checkICU(status, "UTF-8 encoding");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool allASCII(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace support::text::detail
