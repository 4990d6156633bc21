/*
 * Runs the cheap checks first: the length of the text before decoding it, then the decoded size,
 * and only then the header bytes. The minimum of 24 bytes must be tested before the comparisons,
 * as they read up to byte 23 without further checks.
 */
#include "KivoProtocol/artifacts/artifact_preview.h"

#include <cstdint>
#include <cstring>

namespace kivo {

namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t bigEndian32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

bool withinDimension(std::uint32_t value) { return value >= 1 && value <= KivoArtifactPreviewContract::maxDimension; }

}  // namespace

std::optional<support::Bytes> KivoArtifactPreviewContract::pngData(std::string_view base64) {
  if (base64.size() > maxBase64Bytes) return std::nullopt;
  std::optional<support::Bytes> data = support::base64Decode(base64);
  if (!data || data->size() < minDataBytes || data->size() > maxDataBytes) return std::nullopt;
  const std::uint8_t* bytes = data->data();
  if (std::memcmp(bytes, kPNGSignature, sizeof kPNGSignature) != 0) return std::nullopt;
  if (std::memcmp(bytes + 12, "IHDR", 4) != 0) return std::nullopt;
  // Width fills bytes 16 to 19 and height bytes 20 to 23.
  if (!withinDimension(bigEndian32(bytes + 16)) || !withinDimension(bigEndian32(bytes + 20))) return std::nullopt;
  return data;
}

}  // namespace kivo
