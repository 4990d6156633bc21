// PNG images from and to memory through libpng. Reading proves an image whole: the signature,
// the header, every row of the first image decoded and the end of the stream, within size
// limits checked before any pixel is decoded. An animated PNG is counted as the number of frames
// its animation control chunk states (libpng itself decodes only the default image).
//
//   auto facts = platform::png::inspectPNG(bytes, {.maximumSide = 4096, .maximumPixels = 12'000'000});
//   std::vector<std::uint8_t> file = platform::png::encodePNG(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::png {

inline constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

struct PNGLimits {
  std::uint32_t maximumSide = 4096;        // width and height each
  std::uint64_t maximumPixels = 12000000;  // width x height
};

struct PNGFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t imageCount = 1;  // frames of an animated PNG, else 1
};

// The facts of a PNG that decodes completely within `limits`; nothing for anything else
// (another format, a truncated or corrupt stream, a zero or oversized side, too many pixels).
std::optional<PNGFacts> inspectPNG(std::span<const std::uint8_t> bytes, const PNGLimits& limits);

// An 8-bit RGBA PNG of `rgba` (width x height x 4 bytes, rows top to bottom). Throws
// std::invalid_argument for a size that does not match or a zero side.
std::vector<std::uint8_t> encodePNG(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// `png` with an animation control chunk stating `frames` frames inserted after its header, the
// way an animated PNG announces itself. `png` must begin with a signature and a header chunk.
std::vector<std::uint8_t> withAnimationControl(std::span<const std::uint8_t> png, std::uint32_t frames);

}  // namespace platform::png
