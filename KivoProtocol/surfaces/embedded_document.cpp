#include "KivoProtocol/surfaces/embedded_document.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "KivoProtocol/surfaces/routing_patterns.h"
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

// Works on the UTF-8 bytes of a well-formed text. Lookups that a regex engine repeats at every
// opening tag (the next ">", the nearest closing tag) come from sorted lists made in one pass.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {
    // A plain loop: searching for each "<" in turn costs a call per sign where signs are dense.
    for (std::size_t i = 0; i + 1 < text_.size(); ++i) {
      if (text_[i] != '<' || text_[i + 1] != '/') continue;
      if (const auto end = closeAt(i, "</html")) htmlCloses_.push_back({i, *end});
      if (const auto end = closeAt(i, "</svg")) svgCloses_.push_back({i, *end});
    }
    // Without a closing tag nothing matches, and the ">" signs are never asked for.
    const std::size_t limit = matchesStartBefore();
    for (std::size_t i = text_.find('>'); i != std::string_view::npos; i = text_.find('>', i + 1)) {
      greaters_.push_back(i);
      if (i >= limit) break;  // the first ">" at or after the limit answers every later question
    }
  }

  // Every match ends with a closing tag, so none starts at or after the last one's start.
  std::size_t matchesStartBefore() const {
    std::size_t limit = 0;
    if (!htmlCloses_.empty()) limit = htmlCloses_.back().start;
    if (!svgCloses_.empty()) limit = std::max(limit, svgCloses_.back().start);
    return limit;
  }

  // The end of the document match starting at `at`, if one does.
  std::optional<std::size_t> matchAt(std::size_t at) const {
    if (auto end = doctypeDocumentAt(at)) return end;
    if (auto end = elementAt(at, "<html", htmlCloses_)) return end;
    return elementAt(at, "<svg", svgCloses_);
  }

 private:
  struct Close {
    std::size_t start;
    std::size_t end;
  };

  char32_t scalarAt(std::size_t at, std::size_t& length) const {
    const auto c = static_cast<unsigned char>(text_[at]);
    if (c < 0x80) {
      length = 1;
      return c;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    auto i = static_cast<int32_t>(at);
    UChar32 s = 0;
    U8_NEXT(bytes, i, static_cast<int32_t>(text_.size()), s);
    length = static_cast<std::size_t>(i) - at;
    return s < 0 ? 0xFFFD : static_cast<char32_t>(s);
  }

  // The end of `literal` matched scalar by scalar at `at`.
  std::optional<std::size_t> literalAt(std::size_t at, std::string_view literal) const {
    for (const char expected : literal) {
      if (at >= text_.size()) return std::nullopt;
      std::size_t length = 0;
      if (!foldsTo(scalarAt(at, length), expected)) return std::nullopt;
      at += length;
    }
    return at;
  }

  std::size_t spaceRunEnd(std::size_t at) const {
    while (at < text_.size()) {
      std::size_t length = 0;
      if (!isSpace(scalarAt(at, length))) break;
      at += length;
    }
    return at;
  }

  std::size_t nextGreater(std::size_t at) const {
    // Asked mostly in rising order: walk on a few steps from the last answer when it lies before.
    std::size_t k = lastGreater_;
    if (k <= greaters_.size() && (k == 0 || greaters_[k - 1] < at)) {
      for (int step = 0; step < 8 && k < greaters_.size() && greaters_[k] < at; ++step) ++k;
      if (k == greaters_.size() || greaters_[k] >= at) {
        lastGreater_ = k;
        return k == greaters_.size() ? kNone : greaters_[k];
      }
    }
    const auto found = std::lower_bound(greaters_.begin(), greaters_.end(), at);
    lastGreater_ = static_cast<std::size_t>(found - greaters_.begin());
    return found == greaters_.end() ? kNone : *found;
  }

  // \b right after a word character: the end, or a character that is neither a word character
  // nor one that attaches to the one before (combining and format characters never start a
  // boundary).
  bool boundaryAfterWord(std::size_t at) const {
    if (at >= text_.size()) return true;
    const auto byte = static_cast<unsigned char>(text_[at]);
    if (byte < 0x80) {
      return !((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
               byte == '_');
    }
    std::size_t length = 0;
    const char32_t c = scalarAt(at, length);
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) || u_charType(u) == U_FORMAT_CHAR) return false;
    return !isWordScalar(c);
  }

  // `literal\s*>` at `at`: the end of that match.
  std::optional<std::size_t> closeAt(std::size_t at, std::string_view literal) const {
    const auto literalEnd = literalAt(at, literal);
    if (!literalEnd) return std::nullopt;
    const std::size_t after = spaceRunEnd(*literalEnd);
    if (after < text_.size() && text_[after] == '>') return after + 1;
    return std::nullopt;
  }

  // `<name\b[^>]*>.*?</name\s*>` at `at`.
  std::optional<std::size_t> elementAt(std::size_t at, std::string_view open, const std::vector<Close>& closes) const {
    const auto nameEnd = literalAt(at, open);
    if (!nameEnd || !boundaryAfterWord(*nameEnd)) return std::nullopt;
    const std::size_t greater = nextGreater(*nameEnd);
    if (greater == kNone) return std::nullopt;
    const auto close = std::lower_bound(closes.begin(), closes.end(), greater + 1,
                                        [](const Close& c, std::size_t position) { return c.start < position; });
    if (close == closes.end()) return std::nullopt;
    return close->end;
  }

  // `<!doctype\s+html\b[^>]*>\s*` followed by the html element.
  std::optional<std::size_t> doctypeDocumentAt(std::size_t at) const {
    const auto keywordEnd = literalAt(at, "<!doctype");
    if (!keywordEnd || *keywordEnd >= text_.size()) return std::nullopt;
    std::size_t length = 0;
    if (!isSpace(scalarAt(*keywordEnd, length))) return std::nullopt;
    const std::size_t p = spaceRunEnd(*keywordEnd);
    const auto nameEnd = literalAt(p, "html");
    if (!nameEnd || !boundaryAfterWord(*nameEnd)) return std::nullopt;
    const std::size_t greater = nextGreater(*nameEnd);
    if (greater == kNone) return std::nullopt;
    return elementAt(spaceRunEnd(greater + 1), "<html", htmlCloses_);
  }

  std::string_view text_;
  std::vector<std::size_t> greaters_;
  mutable std::size_t lastGreater_ = 0;
  std::vector<Close> htmlCloses_;
  std::vector<Close> svgCloses_;
};

// Cheap test that lets most requests skip the scan: every match holds a "<" followed by an h,
// s or ! (any letter case, or the long s).
bool mayHoldDocument(std::string_view utf8) {
  for (std::size_t i = utf8.find('<'); i != std::string_view::npos && i + 1 < utf8.size(); i = utf8.find('<', i + 1)) {
    const char c = utf8[i + 1];
    if (c == 'h' || c == 'H' || c == 's' || c == 'S' || c == '!' || c == '\xC5') return true;
  }
  return false;
}

}  // namespace

std::string removeEmbeddedDocuments(std::string_view utf8) {
  std::string text = wellFormed(utf8);
  if (!mayHoldDocument(text)) return text;
  const Scanner scanner(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  const std::size_t limit = scanner.matchesStartBefore();
  for (std::size_t at = text.find('<'); at < limit; at = text.find('<', at)) {
    if (const auto end = scanner.matchAt(at)) {
      out.append(text, copied, at - copied);
      out += ' ';
      copied = at = *end;
    } else {
      ++at;
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

bool holdsEmbeddedDocument(std::string_view utf8) {
  std::string converted;
  std::string_view text = utf8;
  if (!isWellFormed(utf8)) {
    converted = wellFormed(utf8);
    text = converted;
  }
  if (!mayHoldDocument(text)) return false;
  const Scanner scanner(text);
  const std::size_t limit = scanner.matchesStartBefore();
  for (std::size_t at = text.find('<'); at < limit; at = text.find('<', at + 1)) {
    if (scanner.matchAt(at)) return true;
  }
  return false;
}

}  // namespace kivo::surfaces
