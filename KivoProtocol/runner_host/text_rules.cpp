#include "KivoProtocol/runner_host/text_rules.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "Support/hex/hex_digits.h"
#include "Support/text/encoding_length.h"
#include "Support/text/graphemes.h"
#include "Support/text/normalization.h"

namespace kivo::runner_host {
bool textEqual(std::string_view a, std::string_view b) { return support::text::canonicallyEqual(a, b); }

bool textHasPrefix(std::string_view text, std::string_view prefix) {
  if (support::text::isASCII(text) && support::text::isASCII(prefix)) {
    // Within ASCII every byte is a character except CR LF, which must not be split.
    if (!text.starts_with(prefix)) return false;
    return !(prefix.ends_with('\r') && text.size() > prefix.size() && text[prefix.size()] == '\n');
  }
  const std::string whole = support::text::nfc(text);
  const std::string start = support::text::nfc(prefix);
  return support::text::prefixCharacters(whole, support::text::characterCount(start)) == start;
}

bool textListContains(std::span<const std::string_view> list, std::string_view value) {
  return std::any_of(list.begin(), list.end(), [value](std::string_view element) { return textEqual(element, value); });
}

bool everyScalar(std::string_view text, const std::function<bool(char32_t)>& visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (!visit(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c))) return false;
  }
  return true;
}

bool isHexDigest(std::string_view text) {
  // A hex digit scalar is a character of its own unless a mark follows it, and a mark has
  // no digit value, so 64 hex scalars and nothing else are exactly 64 hex characters.
  std::size_t count = 0;
  const bool allHex = everyScalar(text, [&count](char32_t c) {
    ++count;
    return support::hex::isHexDigitScalar(c) && count <= 64;
  });
  return allHex && count == 64;
}

bool containsLineBreakOrNul(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

}  // namespace kivo::runner_host
