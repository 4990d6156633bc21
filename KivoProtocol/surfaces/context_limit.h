// The context limit, in tokens, that a local language model's configuration document declares:
// its `max_position_embeddings`, trusted only without rotary scaling or with a "llama3" scaling
// of a "llama" model whose numbers cover it. Every problem gives no answer; nothing is thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::KivoMLXContextMetadata {

// Documents over this many bytes are refused before parsing.
inline constexpr std::size_t kMaximumDocumentBytes = 1'000'000;

std::optional<std::int64_t> contextLimit(std::string_view document);

}  // namespace kivo::KivoMLXContextMetadata
