// Whole numbers written in a locale's decimal style, with its digits and
// grouping separators: 1234567 is "1,234,567" in "en_US", "1.234.567" in
// "de_DE" and "12,34,567" in "en_IN". Plain digits without grouping need no
// locale: use std::to_string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support::text {

// `localeID` is an ICU/POSIX or BCP 47 identifier ("en_US", "de-DE"); an
// unknown identifier gets the root locale's style ("1,234,567"), never the
// environment's.
std::string formatWholeNumber(std::int64_t value, std::string_view localeID);

// The same in the process's current locale, taken from the environment
// (LC_ALL, LC_MESSAGES, LANG). The "C"/"POSIX" locale writes no grouping.
std::string formatWholeNumber(std::int64_t value);

}  // namespace support::text
