/*
 * Scans a message line by line and cuts it at fence lines into prose and code segments. Text in
 * which no line opens a fence comes back whole as one untouched prose segment. Otherwise lines
 * gather in a prose or a code buffer, which is flushed when a fence opens, when it closes and at
 * the end of the text. The buffers and the open fence hold views into the normalised copy of the
 * text, so that copy must stay alive and unchanged during the scan.
 */
#include "KivoProtocol/surfaces/markdown.h"

#include <unicode/utf8.h>

#include "Support/text/whitespace.h"

namespace kivo::KivoMarkdown {
namespace {

struct Fence {
  char marker = 0;
  std::size_t length = 0;
  std::size_t indent = 0;
  std::string_view info;
};

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Judges a line by its shape alone; whether it opens or closes a block is for the caller, who
// knows which fence is open. "  ```diff x" gives marker '`', length 3, indent 2 and info "diff x".
std::optional<Fence> fenceLine(std::string_view line) {
  std::size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') ++indent;
  // The size check also covers empty and all-space lines, which would make the read of
  // line[indent] go past the end.
  if (indent > 3 || indent >= line.size()) return std::nullopt;
  const char marker = line[indent];
  if (marker != '`' && marker != '~') return std::nullopt;
  std::size_t end = indent;
  while (end < line.size() && line[end] == marker) ++end;
  if (end - indent < 3) return std::nullopt;
  return Fence{marker, end - indent, indent, trimSpacesAndTabs(line.substr(end))};
}

// The first piece of `info` split at white space.
std::optional<std::string> firstWord(std::string_view info) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(info.data());
  const auto length = static_cast<int32_t>(info.size());
  int32_t start = -1;
  int32_t at = 0;
  while (at < length) {
    const int32_t here = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past one code point and sets c negative on ill-formed UTF-8, so bad bytes
    // count as part of a word.
    U8_NEXT(bytes, at, length, c);
    const bool space = c >= 0 && support::text::isWhitespaceOrNewline(static_cast<char32_t>(c));
    if (!space && start < 0) start = here;
    if (space && start >= 0)
      return std::string(info.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(here - start)));
  }
  if (start >= 0) return std::string(info.substr(static_cast<std::size_t>(start)));
  return std::nullopt;
}

std::string joined(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::vector<KivoMarkdownSegment> segments(std::string_view text) {
  if (text.empty()) return {};
  // A fence needs three markers in a row, so text without such a run can skip the line scan.
  if (text.find("```") == std::string_view::npos && text.find("~~~") == std::string_view::npos) {
    return {KivoMarkdownProse{std::string(text)}};
  }
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR LF and a lone CR both become one '\n', so line numbers, and with them block ids, do not
    // depend on the line-ending style.
    if (text[i] == '\r') {
      normalised += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalised += text[i];
    }
  }
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Text ending in '\n' yields a last empty line, so the body of an unclosed block keeps its final
  // newline.
  while (true) {
    const std::size_t end = normalised.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(std::string_view(normalised).substr(start));
      break;
    }
    lines.push_back(std::string_view(normalised).substr(start, end - start));
    start = end + 1;
  }

  std::vector<KivoMarkdownSegment> result;
  std::vector<std::string_view> prose;
  std::vector<std::string_view> code;
  std::optional<Fence> open;
  std::size_t openLine = 0;
  bool anyFence = false;

  // Prose between blocks is trimmed, and dropped if nothing is left.
  const auto flushProse = [&] {
    const std::string text = joined(prose);
    const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(text);
    if (!trimmed.empty()) result.emplace_back(KivoMarkdownProse{std::string(trimmed)});
    prose.clear();
  };
  // Reads open->info, so it must run before `open` is reset. A blank body gives no segment, but
  // the buffer is still cleared for the next block.
  const auto emitCode = [&](bool isClosed) {
    std::string body = joined(code);
    if (!support::text::trimWhitespaceAndNewlines(body).empty()) {
      result.emplace_back(
          KivoMarkdownCodeBlock{static_cast<std::int64_t>(openLine), firstWord(open->info), std::move(body), isClosed});
    }
    code.clear();
  };

  for (std::size_t number = 0; number < lines.size(); ++number) {
    const std::string_view line = lines[number];
    const std::optional<Fence> fence = fenceLine(line);
    if (!open) {
      // A backtick fence may not have a backtick in its info; this keeps a line such as "```x```
      // here" as prose.
      if (fence && !(fence->marker == '`' && fence->info.find('`') != std::string_view::npos)) {
        flushProse();
        open = fence;
        openLine = number;
        anyFence = true;
      } else {
        prose.push_back(line);
      }
      continue;
    }
    // A closer has the opener's marker, is at least as long and carries no info; any other
    // fence-like line inside a block is code.
    if (fence && fence->marker == open->marker && fence->length >= open->length && fence->info.empty()) {
      emitCode(true);
      open.reset();
      continue;
    }
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    // Removes at most the opener's indent: with indent 2, "    a" becomes "  a" and " b" becomes
    // "b".
    code.push_back(line.substr(std::min(spaces, open->indent)));
  }
  if (open) emitCode(false);
  flushProse();
  // Returns the original text, not the buffer, so its line endings and outer white space survive.
  if (!anyFence) return {KivoMarkdownProse{std::string(text)}};
  return result;
}

std::vector<KivoMarkdownCodeBlock> codeBlocks(std::string_view text, bool includeIncomplete) {
  std::vector<KivoMarkdownCodeBlock> blocks;
  for (auto& segment : segments(text)) {
    if (auto* block = std::get_if<KivoMarkdownCodeBlock>(&segment)) {
      if (block->isClosed || includeIncomplete) blocks.push_back(std::move(*block));
    }
  }
  return blocks;
}

}  // namespace kivo::KivoMarkdown
