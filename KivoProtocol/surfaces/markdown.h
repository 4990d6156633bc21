// Cuts a message into prose runs and fenced code blocks (three or more backticks or tildes), so a
// surface can render each block on its own; a block whose closing fence has not arrived yet is
// reported as unclosed. Everything else stays prose for the caller to render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo {

struct KivoMarkdownCodeBlock {
  std::int64_t id = 0;  // line number of the opening fence in the normalised text
  std::optional<std::string> language = std::nullopt;
  std::string code;
  bool isClosed = false;

  friend bool operator==(const KivoMarkdownCodeBlock&, const KivoMarkdownCodeBlock&) = default;
};

struct KivoMarkdownProse {
  std::string text;

  friend bool operator==(const KivoMarkdownProse&, const KivoMarkdownProse&) = default;
};

using KivoMarkdownSegment = std::variant<KivoMarkdownProse, KivoMarkdownCodeBlock>;

namespace KivoMarkdown {

std::vector<KivoMarkdownSegment> segments(std::string_view text);
std::vector<KivoMarkdownCodeBlock> codeBlocks(std::string_view text, bool includeIncomplete);

}  // namespace KivoMarkdown

}  // namespace kivo
