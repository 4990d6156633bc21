// Hexadecimal digit test shared by the digest checks of the artifact and
// execution contracts. Pure byte test: it neither folds case nor trims, and it
// does not check length; callers pair it with their own length rule.
#pragma once

#include <string_view>

namespace kivo {

// True as soon as one UTF-8 byte of `text` is not 0-9, A-F or a-f; false for
// the empty text.
bool containsNonHexDigit(std::string_view text) noexcept;

}  // namespace kivo
