#include "Support/text/case_mapping.h"

#include <unicode/ustring.h>

#include "Support/text/icu_strings.h"

namespace support::text {
namespace {

// The root locale: full mappings, no language tailoring.
constexpr const char* rootLocale = "";

using MapFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u16string mapWhole(MapFunction map, std::u16string_view source) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed = map(nullptr, 0, source.data(), static_cast<int32_t>(source.size()), rootLocale, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR) detail::checkICU(status, "case mapping");
  std::u16string result(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  map(result.data(), needed, source.data(), static_cast<int32_t>(source.size()), rootLocale, &status);
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  detail::checkICU(status, "case mapping");
  return result;
}

// In the root locale the one context-dependent mapping is Final_Sigma
// (U+03A3 -> U+03C2 at the end of a word). Mapping each capital sigma on its
// own keeps every mapping context-free.
std::u16string lowerEachScalar(std::u16string_view source) {
  std::u16string result;
  result.reserve(source.size());
  std::size_t runStart = 0;
  for (std::size_t i = 0; i <= source.size(); ++i) {
    if (i < source.size() && source[i] != u'\u03A3') continue;
    if (i > runStart) result += mapWhole(u_strToLower, source.substr(runStart, i - runStart));
    if (i < source.size()) result += u'\u03C3';
    runStart = i + 1;
  }
  return result;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiLower(c);
  return result;
}

std::string lowercased(std::string_view utf8) {
  if (detail::allASCII(utf8)) return asciiLowercased(utf8);
  return detail::toUTF8(lowerEachScalar(detail::toUTF16(utf8)));
}

std::string uppercased(std::string_view utf8) {
  if (detail::allASCII(utf8)) {
    std::string result(utf8);
    for (char& c : result) c = asciiUpper(c);
    return result;
  }
  // Upper-casing has no context-dependent mapping outside tailored languages.
  return detail::toUTF8(mapWhole(u_strToUpper, detail::toUTF16(utf8)));
}

}  // namespace support::text
