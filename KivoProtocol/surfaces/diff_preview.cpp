/*
 * Turns recorded text into a short list of classified lines. Blank text is turned away first;
 * other text goes to a cache shared by all calls, with a builder for the preview. The builder cuts
 * the text to its character limit, splits it into lines, looks for the diff markers in all of
 * them, and then applies the line limit and gives each kept line its kind. That order lets markers
 * beyond the last kept line still decide how the kept ones are read.
 */
#include "KivoProtocol/surfaces/diff_preview.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "KivoProtocol/surfaces/text_preparation_cache.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace kivo {
namespace {

// Byte length of the platform newline that starts at `at`, or 0.
std::size_t newlineAt(std::string_view text, std::size_t at) {
  // CR and LF count as separate breaks, so "a\r\nb" splits into "a", an empty line and "b". The
  // size checks keep a multi-byte break cut off at the end from being read past the text.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c >= 0x0A && c <= 0x0D) return 1;
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
  if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// A whole-character prefix test: the prefix must end where a character ends, so "+" followed by
// a combining mark does not start with "+".
bool startsWith(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  if (line.size() == prefix.size()) return true;
  // The bytes match here, but the last prefix character may go on in the line. For "+" against "+"
  // with U+0301, the line's first character takes 3 bytes, not 1, so the test fails.
  return support::text::prefixCharacters(line, support::text::characterCount(prefix)).size() == prefix.size();
}

}  // namespace

std::string KivoReceiptDiffPreview::title() const {
  return isUnifiedDiff_ ? "Recorded diff excerpt" : "Recorded change summary";
}

KivoReceiptDiffPreview KivoReceiptDiffPreview::build(std::string_view text) {
  const std::string_view excerpt = support::text::prefixCharacters(text, kCharacterLimit);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < excerpt.size();) {
    if (const std::size_t length = newlineAt(excerpt, at)) {
      lines.push_back(excerpt.substr(start, at - start));
      at += length;
      start = at;
    } else {
      ++at;
    }
  }
  // Text after the last break forms a line of its own. A final break adds none: "a\n" is one line,
  // "a\n\n" is two.
  if (start < excerpt.size()) lines.push_back(excerpt.substr(start));

  // All three markers must occur, in whatever order and place.
  bool hunk = false, oldFile = false, newFile = false;
  for (const auto line : lines) {
    hunk = hunk || startsWith(line, "@@ ");
    oldFile = oldFile || startsWith(line, "--- ");
    newFile = newFile || startsWith(line, "+++ ");
  }
  KivoReceiptDiffPreview preview;
  preview.isUnifiedDiff_ = hunk && oldFile && newFile;
  // Must come before the resize, which would hide that lines were dropped.
  preview.isTruncated_ = excerpt.size() < text.size() || lines.size() > kLineLimit;
  if (lines.size() > kLineLimit) lines.resize(kLineLimit);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    Kind kind = Kind::context;
    if (preview.isUnifiedDiff_) {
      // Headers are tested first, because "--- " and "+++ " would otherwise pass as removed and
      // added lines.
      if (startsWith(line, "diff ") || startsWith(line, "index ") || startsWith(line, "@@") ||
          startsWith(line, "--- ") || startsWith(line, "+++ ")) {
        kind = Kind::header;
      } else if (startsWith(line, "+")) {
        kind = Kind::added;
      } else if (startsWith(line, "-")) {
        kind = Kind::removed;
      }
    }
    // The line is copied because the views point into the caller's text, which the preview may
    // outlive.
    preview.lines_.push_back({static_cast<std::int64_t>(i), std::string(line), kind});
  }
  return preview;
}

std::optional<KivoReceiptDiffPreview> KivoReceiptDiffPreview::make(const std::optional<std::string_view>& text) {
  if (!text || support::text::trimWhitespaceAndNewlines(*text).empty()) return std::nullopt;
  static KivoTextPreparationCache<KivoReceiptDiffPreview> cache(kCachedTextBytes);
  const std::string_view recorded = *text;
  // A stored preview can stand in for a new build because the result depends on the text alone.
  return cache.value(recorded, [recorded] { return build(recorded); });
}

}  // namespace kivo
