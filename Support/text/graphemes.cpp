#include "Support/text/graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <climits>
#include <stdexcept>

#include "Support/text/icu_strings.h"

namespace support::text {
namespace {

// ICU break iterators are costly to open and not thread-safe: one per thread.
class CharacterBreaks {
 public:
  CharacterBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    iterator_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    detail::checkICU(status, "opening the character break iterator");
  }
  ~CharacterBreaks() { ubrk_close(iterator_); }
  CharacterBreaks(const CharacterBreaks&) = delete;
  CharacterBreaks& operator=(const CharacterBreaks&) = delete;

  // Calls `visit(boundaryByteOffset)` for each boundary after the start, in
  // order, until it returns false or the text ends.
  template <typename Visit>
  void forEachBoundary(std::string_view utf8, Visit visit) {
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
      throw std::length_error("Text is too long for Unicode processing.");
    }
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    ubrk_setUText(iterator_, &text, &status);
    if (U_FAILURE(status)) {
      utext_close(&text);
      detail::checkICU(status, "reading text for character breaks");
    }
    for (int32_t boundary = ubrk_next(iterator_); boundary != UBRK_DONE; boundary = ubrk_next(iterator_)) {
      if (!visit(static_cast<std::size_t>(boundary))) break;
    }
    // Leave the iterator on empty text so it holds no view of the caller's bytes.
    UErrorCode resetStatus = U_ZERO_ERROR;
    ubrk_setText(iterator_, u"", 0, &resetStatus);
    utext_close(&text);
  }

 private:
  UBreakIterator* iterator_ = nullptr;
};

CharacterBreaks& characterBreaks() {
  thread_local CharacterBreaks breaks;
  return breaks;
}

// Within ASCII the only cluster longer than one byte is CR LF.
std::size_t asciiCharacterCount(std::string_view text) {
  std::size_t count = text.size();
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i - 1] == '\r' && text[i] == '\n') --count;
  }
  return count;
}

// The byte length of the first `limit` characters of an ASCII text, 1 <= limit.
std::size_t asciiPrefixLength(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < limit && at < text.size(); ++taken) {
    at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
  }
  return at;
}

}  // namespace

std::size_t characterCount(std::string_view utf8) {
  if (detail::allASCII(utf8)) return asciiCharacterCount(utf8);
  std::size_t count = 0;
  characterBreaks().forEachBoundary(utf8, [&count](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::vector<std::string_view> characters(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  characterBreaks().forEachBoundary(utf8, [&](std::size_t boundary) {
    pieces.push_back(utf8.substr(start, boundary - start));
    start = boundary;
    return true;
  });
  return pieces;
}

std::string_view prefixCharacters(std::string_view utf8, std::size_t limit) {
  if (limit == 0) return utf8.substr(0, 0);
  // Records cut their texts to a limit on every decode, and most texts are already within it:
  // a character is at least one byte, so a text no longer than the limit is whole, and within
  // ASCII only CR LF joins two bytes. Texts past the Unicode length bound still go to ICU, which
  // refuses them.
  if (utf8.size() <= static_cast<std::size_t>(INT32_MAX)) {
    if (utf8.size() <= limit) return utf8;
    if (detail::allASCII(utf8)) return utf8.substr(0, asciiPrefixLength(utf8, limit));
  }
  std::size_t end = 0;
  std::size_t taken = 0;
  characterBreaks().forEachBoundary(utf8, [&](std::size_t boundary) {
    end = boundary;
    return ++taken < limit;
  });
  return utf8.substr(0, end);
}

}  // namespace support::text
