// Whether a base64 text is an acceptable artifact preview: small, strictly encoded, a PNG whose
// header names a width and height of 1 to 720 pixels. Only the first 24 bytes are looked at; the
// image itself is never decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Support/base64/base64.h"

namespace kivo {

struct KivoArtifactPreviewContract {
  KivoArtifactPreviewContract() = delete;

  static constexpr std::size_t maxBase64Bytes = 174'764;  // the base64 length of 131,072 bytes
  static constexpr std::size_t minDataBytes = 24;
  static constexpr std::size_t maxDataBytes = 131'072;
  static constexpr std::uint32_t maxDimension = 720;

  // The decoded bytes when `base64` is an acceptable preview, else nothing. Base64 without its
  // trailing padding, or with any character outside the alphabet (a line break, a space), fails.
  static std::optional<support::Bytes> pngData(std::string_view base64);
};

}  // namespace kivo
