#include "KivoProtocol/runner_host/text_rules.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "Support/text/encoding_length.h"
#include "Support/text/graphemes.h"
#include "Support/text/normalization.h"

namespace brannic {
namespace {

// ICU break iterators are costly to open and not thread-safe: one per thread.
class CharacterBreaks {
 public:
  CharacterBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    iterator_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) throw std::runtime_error("Character break iterator is unavailable.");
  }
  ~CharacterBreaks() { ubrk_close(iterator_); }
  CharacterBreaks(const CharacterBreaks&) = delete;
  CharacterBreaks& operator=(const CharacterBreaks&) = delete;

  std::vector<std::string_view> split(std::string_view utf8) {
    std::vector<std::string_view> pieces;
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("Text is too long.");
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    ubrk_setUText(iterator_, &text, &status);
    if (U_FAILURE(status)) {
      utext_close(&text);
      throw std::runtime_error("Text cannot be split into characters.");
    }
    std::size_t start = 0;
    for (int32_t boundary = ubrk_next(iterator_); boundary != UBRK_DONE; boundary = ubrk_next(iterator_)) {
      const auto end = static_cast<std::size_t>(boundary);
      pieces.push_back(utf8.substr(start, end - start));
      start = end;
    }
    UErrorCode resetStatus = U_ZERO_ERROR;
    ubrk_setText(iterator_, u"", 0, &resetStatus);
    utext_close(&text);
    return pieces;
  }

 private:
  UBreakIterator* iterator_ = nullptr;
};

bool isHexDigitScalar(char32_t c) noexcept {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') ||
         (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') ||
         (c >= U'\uFF41' && c <= U'\uFF46');
}

}  // namespace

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

std::vector<std::string_view> characters(std::string_view text) {
  thread_local CharacterBreaks breaks;
  return breaks.split(text);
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
    return isHexDigitScalar(c) && count <= 64;
  });
  return allHex && count == 64;
}

bool containsLineBreakOrNul(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

}  // namespace brannic
