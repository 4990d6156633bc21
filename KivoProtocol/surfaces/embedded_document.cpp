#include "KivoProtocol/surfaces/embedded_document.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Support/text/icu_strings.h"
#include "Support/text/whitespace.h"

namespace kivo::surfaces {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Case-insensitive comparison of one scalar with a lower-case ASCII letter or sign of a tag name,
// as the (?i) flag folds it: the long s (U+017F) folds to "s".
bool foldsTo(char32_t c, char ascii) {
  if (c == static_cast<char32_t>(ascii)) return true;
  if (ascii >= 'a' && ascii <= 'z' && c == static_cast<char32_t>(ascii - 'a' + 'A')) return true;
  return ascii == 's' && c == 0x017F;
}

bool isWordScalar(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (c == 0x200C || c == 0x200D) return true;
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(u);
  return (U_GC_M_MASK & U_MASK(type)) != 0 || type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION;
}

bool isSpace(char32_t c) { return support::text::isWhitespaceOrNewline(c); }

class Scanner {
 public:
  explicit Scanner(std::u32string text) : text_(std::move(text)) {
    const std::size_t n = text_.size();
    nextGreater_.assign(n + 1, kNone);
    spaceRunEnd_.assign(n + 1, n);
    htmlClose_.assign(n + 1, kNone);
    svgClose_.assign(n + 1, kNone);
    for (std::size_t i = n; i-- > 0;) {
      nextGreater_[i] = text_[i] == U'>' ? i : nextGreater_[i + 1];
      spaceRunEnd_[i] = isSpace(text_[i]) ? spaceRunEnd_[i + 1] : i;
    }
    // Nearest closing tag starting at or after each position, stored as the end of its match.
    for (std::size_t i = n; i-- > 0;) {
      htmlClose_[i] = closeAt(i, "</html").value_or(htmlClose_[i + 1]);
      svgClose_[i] = closeAt(i, "</svg").value_or(svgClose_[i + 1]);
    }
  }

  // The end of the document match starting at `at`, if one does.
  std::optional<std::size_t> matchAt(std::size_t at) const {
    if (auto end = doctypeDocumentAt(at)) return end;
    if (auto end = elementAt(at, "<html", htmlClose_)) return end;
    return elementAt(at, "<svg", svgClose_);
  }

  const std::u32string& text() const { return text_; }

 private:
  bool literalAt(std::size_t at, std::string_view literal) const {
    if (at + literal.size() > text_.size()) return false;
    for (std::size_t k = 0; k < literal.size(); ++k) {
      if (!foldsTo(text_[at + k], literal[k])) return false;
    }
    return true;
  }

  // \b right after a word character: the end, or a character that is neither a word character
  // nor one that attaches to the one before (combining and format characters never start a
  // boundary).
  bool boundaryAfterWord(std::size_t at) const {
    if (at >= text_.size()) return true;
    const auto u = static_cast<UChar32>(text_[at]);
    if (u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) || u_charType(u) == U_FORMAT_CHAR) return false;
    return !isWordScalar(text_[at]);
  }

  // `literal\s*>` at `at`: the end of that match.
  std::optional<std::size_t> closeAt(std::size_t at, std::string_view literal) const {
    if (!literalAt(at, literal)) return std::nullopt;
    const std::size_t after = spaceRunEnd_[at + literal.size()];
    if (after < text_.size() && text_[after] == U'>') return after + 1;
    return std::nullopt;
  }

  // `<name\b[^>]*>.*?</name\s*>` at `at`.
  std::optional<std::size_t> elementAt(std::size_t at, std::string_view open,
                                       const std::vector<std::size_t>& closes) const {
    if (!literalAt(at, open)) return std::nullopt;
    const std::size_t nameEnd = at + open.size();
    if (!boundaryAfterWord(nameEnd)) return std::nullopt;
    const std::size_t greater = nextGreater_[nameEnd];
    if (greater == kNone) return std::nullopt;
    const std::size_t end = closes[greater + 1];
    if (end == kNone) return std::nullopt;
    return end;
  }

  // `<!doctype\s+html\b[^>]*>\s*` followed by the html element.
  std::optional<std::size_t> doctypeDocumentAt(std::size_t at) const {
    if (!literalAt(at, "<!doctype")) return std::nullopt;
    std::size_t p = at + 9;
    if (p >= text_.size() || !isSpace(text_[p])) return std::nullopt;
    p = spaceRunEnd_[p];
    if (!literalAt(p, "html") || !boundaryAfterWord(p + 4)) return std::nullopt;
    const std::size_t greater = nextGreater_[p + 4];
    if (greater == kNone) return std::nullopt;
    return elementAt(spaceRunEnd_[greater + 1], "<html", htmlClose_);
  }

  std::u32string text_;
  std::vector<std::size_t> nextGreater_;
  std::vector<std::size_t> spaceRunEnd_;
  std::vector<std::size_t> htmlClose_;
  std::vector<std::size_t> svgClose_;
};

std::u32string scalarsOf(std::string_view utf8) {
  const std::u16string utf16 = support::text::detail::toUTF16(utf8);
  std::u32string scalars;
  scalars.reserve(utf16.size());
  std::size_t i = 0;
  while (i < utf16.size()) {
    UChar32 c = 0;
    U16_NEXT(utf16.data(), i, utf16.size(), c);
    scalars.push_back(static_cast<char32_t>(c));
  }
  return scalars;
}

std::string utf8Of(const std::u32string& scalars, std::size_t from, std::size_t to, std::string& out) {
  std::u16string utf16;
  utf16.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<UChar32>(scalars[i]);
    if (c <= 0xFFFF) {
      utf16.push_back(static_cast<char16_t>(c));
    } else {
      utf16.push_back(static_cast<char16_t>(U16_LEAD(c)));
      utf16.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  out += support::text::detail::toUTF8(utf16);
  return out;
}

// Cheap test that lets most requests skip the scan: every match holds a "<" followed by an h,
// s or ! (any letter case, or the long s).
bool mayHoldDocument(std::string_view utf8) {
  for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
    if (utf8[i] != '<') continue;
    const char c = utf8[i + 1];
    if (c == 'h' || c == 'H' || c == 's' || c == 'S' || c == '!' || c == '\xC5') return true;
  }
  return false;
}

}  // namespace

std::string removeEmbeddedDocuments(std::string_view utf8) {
  if (!mayHoldDocument(utf8)) return std::string(support::text::detail::toUTF8(support::text::detail::toUTF16(utf8)));
  const Scanner scanner(scalarsOf(utf8));
  const std::u32string& text = scanner.text();
  std::string out;
  out.reserve(utf8.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == U'<') {
      if (const auto end = scanner.matchAt(at)) {
        utf8Of(text, copied, at, out);
        out += ' ';
        copied = at = *end;
        continue;
      }
    }
    ++at;
  }
  utf8Of(text, copied, text.size(), out);
  return out;
}

}  // namespace kivo::surfaces
