/*
 * Normalizes through ICU's UTF-16 API: UTF-8 input is converted, run through the NFC normalizer
 * and converted back. ASCII text skips all of this, since it is already in NFC. Canonical equality
 * rests on comparing two normalized forms, so it reads ill-formed bytes as U+FFFD just as
 * normalization does, while the NFC check rejects them.
 */
#include "Support/text/normalization.h"

#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include "Support/text/icu_strings.h"

namespace support::text {
namespace {

const UNormalizer2* nfcInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* instance = unorm2_getNFCInstance(&status);
  detail::checkICU(status, "loading the NFC normalizer");
  return instance;
}

bool isWellFormedUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string nfc(std::string_view utf8) {
  if (detail::allASCII(utf8)) return std::string(utf8);
  const std::u16string source = detail::toUTF16(utf8);
  const UNormalizer2* normalizer = nfcInstance();
  UErrorCode status = U_ZERO_ERROR;
  // Sizing pass: with no buffer and capacity 0, ICU returns the length it needs and reports an
  // overflow, which is the expected outcome here.
  const int32_t needed =
      unorm2_normalize(normalizer, source.data(), static_cast<int32_t>(source.size()), nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR) detail::checkICU(status, "NFC normalization");
  std::u16string result(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  unorm2_normalize(normalizer, source.data(), static_cast<int32_t>(source.size()), result.data(), needed, &status);
  // The buffer holds exactly `needed` units, leaving no room for a terminating NUL, and ICU
  // signals that with this warning.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  detail::checkICU(status, "NFC normalization");
  return detail::toUTF8(result);
}

bool isNFC(std::string_view utf8) {
  if (detail::allASCII(utf8)) return true;
  // Must come before the conversion, which would turn bad bytes into U+FFFD, itself valid NFC.
  if (!isWellFormedUTF8(utf8)) return false;
  const std::u16string source = detail::toUTF16(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const UBool normalized =
      unorm2_isNormalized(nfcInstance(), source.data(), static_cast<int32_t>(source.size()), &status);
  detail::checkICU(status, "NFC check");
  return normalized != 0;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  // Identical bytes need no normalizing. Different ill-formed texts can still be equal below:
  // "\xFF" and "\xFE" both become U+FFFD.
  if (a == b) return true;
  return nfc(a) == nfc(b);
}

}  // namespace support::text
