/*
 * Tests the PNG functions against each other: encodePNG makes small images in memory, some are
 * then cut, altered or given an animation chunk, and inspectPNG must accept or refuse them. No
 * image files are needed.
 */
#include "Platform/png/png_image.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform::png {
namespace {

std::vector<std::uint8_t> image(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 0x80);
  return encodePNG(width, height, rgba);
}

TEST(PNGImage, EncodedImagesInspectWithTheirSize) {
  const std::optional<PNGFacts> facts = inspectPNG(image(3, 2), {});
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 3u);
  EXPECT_EQ(facts->height, 2u);
  EXPECT_EQ(facts->imageCount, 1u);
  EXPECT_THROW(encodePNG(2, 2, std::vector<std::uint8_t>(3)), std::invalid_argument);
}

TEST(PNGImage, LimitsAreCheckedBeforeDecoding) {
  // 8 x 6 is exactly 48 pixels and passes, while 7 x 7 has sides within the limit but 49 pixels. 9
  // x 1 and 1 x 9 are small in area and fail on one side alone.
  const PNGLimits small{.maximumSide = 8, .maximumPixels = 48};
  struct Case {
    std::uint32_t width, height;
    bool accepted;
  };
  for (const Case c : {Case{8, 6, true}, Case{6, 8, true}, Case{9, 1, false}, Case{1, 9, false}, Case{7, 7, false}}) {
    EXPECT_EQ(inspectPNG(image(c.width, c.height), small).has_value(), c.accepted) << c.width << "x" << c.height;
  }
}

TEST(PNGImage, BrokenStreamsAreRefused) {
  const std::vector<std::uint8_t> good = image(4, 4);
  // The end chunk takes 12 bytes, so cutting 20 also removes the image data's checksum and its
  // last four bytes.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 20);
  std::vector<std::uint8_t> corrupt = good;
  corrupt[good.size() - 20] ^= 0xFF;  // inside the image data: its checksum no longer holds
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
  for (const auto& bytes : {truncated, corrupt, jpeg, std::vector<std::uint8_t>(good.begin(), good.begin() + 8),
                            std::vector<std::uint8_t>{}}) {
    EXPECT_FALSE(inspectPNG(bytes, {}).has_value()) << bytes.size();
  }
}

TEST(PNGImage, AnimatedImagesCountTheirFrames) {
  // States three frames though the stream holds one image: the count comes from the chunk, not
  // from frames found.
  const std::optional<PNGFacts> facts = inspectPNG(withAnimationControl(image(2, 2), 3), {});
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->imageCount, 3u);
}

}  // namespace
}  // namespace platform::png
