#include "Support/text/number_format.h"

#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ures.h>

#include <memory>

#include "Support/text/icu_strings.h"

namespace support::text {
namespace {

struct NumberFormatCloser {
  void operator()(UNumberFormat* format) const { unum_close(format); }
};
using NumberFormatHandle = std::unique_ptr<UNumberFormat, NumberFormatCloser>;

NumberFormatHandle openDecimalFormat(const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  NumberFormatHandle format(unum_open(UNUM_DECIMAL, nullptr, 0, locale, nullptr, &status));
  detail::checkICU(status, "opening a number format");
  return format;
}

// ICU answers a locale it has no data for with the process's default locale;
// a caller that names a locale must not get output that depends on the
// environment, so such a request gets the root locale's style instead.
bool hasOwnLocaleData(const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(nullptr, locale, &status);
  ures_close(bundle);
  return U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
}

NumberFormatHandle openForRequestedLocale(const char* locale) {
  return openDecimalFormat(hasOwnLocaleData(locale) ? locale : "root");
}

std::string formatWith(const UNumberFormat* format, std::int64_t value) {
  std::u16string buffer(32, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      unum_formatInt64(format, value, buffer.data(), static_cast<int32_t>(buffer.size()), nullptr, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    buffer.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = unum_formatInt64(format, value, buffer.data(), length, nullptr, &status);
  }
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  detail::checkICU(status, "formatting a number");
  buffer.resize(static_cast<std::size_t>(length));
  return detail::toUTF8(buffer);
}

}  // namespace

std::string formatWholeNumber(std::int64_t value, std::string_view localeID) {
  return formatWith(openForRequestedLocale(std::string(localeID).c_str()).get(), value);
}

std::string formatWholeNumber(std::int64_t value) {
  return formatWith(openDecimalFormat(uloc_getDefault()).get(), value);
}

}  // namespace support::text
