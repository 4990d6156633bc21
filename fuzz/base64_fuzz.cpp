// Differential: the vectorised base64 paths against the scalar ones on the same input; any
// difference in text, bytes or refusal, a single byte included, traps. The input is encoded as
// bytes and decoded as text, both plain and with "/" escaped as "\/"; the escaping forms are
// also held to the plain ones, and decoding into a kept buffer to decoding into a new one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Support/base64/base64.h"
#include "Support/base64/base64_into.h"

namespace {

using support::base64_paths::Path;

std::string escapedSlash(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// What decodeEscapedSlash must give: a backslash only before "/", then the plain decoding.
std::optional<support::Bytes> unescapedThenDecoded(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size() || text[i + 1] != '/') return std::nullopt;
      ++i;
    }
    plain += text[i];
  }
  return support::base64_paths::decode(Path::scalar, plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string reference;
  support::base64_paths::encodeAppend(Path::scalar, bytes, reference);
  std::string escapedReference;
  support::base64_paths::encodeAppendEscapingSlash(Path::scalar, bytes, escapedReference);
  if (escapedReference != escapedSlash(reference)) __builtin_trap();
  if (support::base64_paths::decode(Path::scalar, reference) !=
      std::optional<support::Bytes>(support::Bytes(data, data + size))) {
    __builtin_trap();
  }
  const std::optional<support::Bytes> decoded = support::base64_paths::decode(Path::scalar, text);
  const std::optional<support::Bytes> decodedEscaped = support::base64_paths::decodeEscapedSlash(Path::scalar, text);
  if (decodedEscaped != unescapedThenDecoded(text)) __builtin_trap();
  // Into a buffer kept from input to input: the same bytes, or emptied where refused.
  static support::Bytes kept;
  if (support::base64_paths::decodeEscapedSlash(Path::scalar, text, kept) != decodedEscaped.has_value() ||
      kept != decodedEscaped.value_or(support::Bytes{})) {
    __builtin_trap();
  }

  if (!support::base64_paths::available(Path::avx2)) return 0;
  std::string encoded;
  support::base64_paths::encodeAppend(Path::avx2, bytes, encoded);
  if (encoded != reference) __builtin_trap();
  std::string escaped;
  support::base64_paths::encodeAppendEscapingSlash(Path::avx2, bytes, escaped);
  if (escaped != escapedReference) __builtin_trap();
  if (support::base64_paths::decode(Path::avx2, text) != decoded) __builtin_trap();
  if (support::base64_paths::decodeEscapedSlash(Path::avx2, text) != decodedEscaped) __builtin_trap();
  if (support::base64_paths::decodeEscapedSlash(Path::avx2, text, kept) != decodedEscaped.has_value() ||
      kept != decodedEscaped.value_or(support::Bytes{})) {
    __builtin_trap();
  }
  // Valid texts are rare in random input: also the text of the input, escaped, and with one byte
  // of it changed.
  if (support::base64_paths::decodeEscapedSlash(Path::avx2, escapedReference) !=
      support::base64_paths::decodeEscapedSlash(Path::scalar, escapedReference)) {
    __builtin_trap();
  }
  if (size > 0) {
    std::string changed = reference;
    changed[data[0] % changed.size()] = static_cast<char>(data[size - 1]);
    if (support::base64_paths::decode(Path::avx2, changed) != support::base64_paths::decode(Path::scalar, changed)) {
      __builtin_trap();
    }
  }
  return 0;
}
