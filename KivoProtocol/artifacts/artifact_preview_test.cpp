/*
 * Tests the preview check with two kinds of input: bare 24-byte beginnings built by hand, which
 * allow impossible sizes such as a width of 0, and complete images written by libpng. The check()
 * helper encodes bytes as base64 first, so those tests vary only the data; the tests of encoding
 * and text length call pngData directly. Between them the cases reach the limits on text, data,
 * width and height from both sides.
 */
#include "KivoProtocol/artifacts/artifact_preview.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Support/base64/base64.h"

namespace kivo {
namespace {

// A real greyscale PNG of the given size, written by libpng.
std::vector<std::uint8_t> makePNG(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands its output to this callback in pieces, and png_get_io_ptr returns the &out given
  // here, so the pieces are appended in order. The vector must outlive the writing.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* target = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        target->insert(target->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // At 8 bits of grey a pixel is one byte, so a row is exactly `width` bytes. The same row serves
  // for the whole image.
  std::vector<png_byte> row(width, 0x80);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The 24-byte beginning the check reads: signature, a chunk length, "IHDR", width, height.
std::vector<std::uint8_t> pngHead(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    // Shifts of 24, 16, 8 and 0 put the highest byte first: 720 is 0x2D0 and becomes 0, 0, 2,
    // 0xD0.
    for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return head;
}

std::optional<support::Bytes> check(const std::vector<std::uint8_t>& bytes) {
  return KivoArtifactPreviewContract::pngData(support::base64Encode(bytes));
}

TEST(ArtifactPreview, TheBareBeginningComesBackUnchanged) {
  const std::vector<std::uint8_t> head = pngHead(1, 1);
  const auto data = check(head);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::vector<std::uint8_t>(data->begin(), data->end()), head);
}

TEST(ArtifactPreview, WidthAndHeightAreReadBigEndianAndBounded) {
  struct Case {
    std::uint32_t width, height;
    bool accepted;
  };
  // The last case begins with the bytes 2, 0xD0, 0, 0. A reader that took only the first two would
  // see 720, but the full value is 47,185,920 and must be refused.
  const Case cases[] = {{720, 720, true}, {1, 720, true},   {0, 10, false},        {10, 0, false},
                        {721, 10, false}, {10, 721, false}, {0x02D00000, 1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(check(pngHead(c.width, c.height)).has_value(), c.accepted) << c.width << "x" << c.height;
  }
  const std::vector<std::uint8_t> head = pngHead(720, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(head.begin() + 16, head.begin() + 20),
            (std::vector<std::uint8_t>{0, 0, 2, 0xD0}));
}

TEST(ArtifactPreview, RealImagesFromLibpng) {
  EXPECT_TRUE(check(makePNG(720, 2)));
  EXPECT_TRUE(check(makePNG(3, 720)));
  EXPECT_FALSE(check(makePNG(721, 2)));
  EXPECT_FALSE(check(makePNG(2, 721)));
}

TEST(ArtifactPreview, SizeLimits) {
  std::vector<std::uint8_t> data = pngHead(10, 10);
  // The added zeros form no valid PNG chunks, yet the data passes, because nothing after byte 23
  // is examined.
  data.resize(131'072, 0);
  EXPECT_TRUE(check(data));
  EXPECT_EQ(support::base64Encode(data).size(), KivoArtifactPreviewContract::maxBase64Bytes);
  // 131,073 bytes encode to the same 174,764 characters as 131,072, since the last group of three
  // is now full. The text limit cannot catch the extra byte; the limit on decoded size does.
  data.push_back(0);
  EXPECT_FALSE(check(data));
  std::vector<std::uint8_t> short23 = pngHead(10, 10);
  // Drops the last byte of the height, which leaves the data one byte under the minimum.
  short23.pop_back();
  EXPECT_FALSE(check(short23));
  EXPECT_FALSE(KivoArtifactPreviewContract::pngData(std::string(174'765, 'A')));  // refused unread
}

TEST(ArtifactPreview, EncodingMustBeStrict) {
  const std::string text = support::base64Encode(pngHead(5, 5));  // 24 bytes: 32 characters, no padding
  ASSERT_TRUE(KivoArtifactPreviewContract::pngData(text));
  EXPECT_FALSE(KivoArtifactPreviewContract::pngData(text + "\n"));
  EXPECT_FALSE(KivoArtifactPreviewContract::pngData(" " + text));
  std::vector<std::uint8_t> padded = pngHead(5, 5);
  padded.push_back(0);  // 25 bytes need padding
  // 25 bytes are eight groups of three and one byte over, so the text has 36 characters and ends
  // in "==". Cutting at the first '=' below removes both signs.
  const std::string withPadding = support::base64Encode(padded);
  ASSERT_EQ(withPadding.back(), '=');
  EXPECT_TRUE(KivoArtifactPreviewContract::pngData(withPadding));
  EXPECT_FALSE(KivoArtifactPreviewContract::pngData(withPadding.substr(0, withPadding.find('='))));
  EXPECT_FALSE(KivoArtifactPreviewContract::pngData(""));
}

TEST(ArtifactPreview, OtherFormatsAreRefused) {
  // The JPEG and GIF samples are filled up to 24 bytes so that they pass the size check and fail
  // on the signature.
  std::vector<std::uint8_t> jpeg(24, 0);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  jpeg[2] = 0xFF;
  EXPECT_FALSE(check(jpeg));
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  gif.resize(24, 1);
  EXPECT_FALSE(check(gif));
  std::vector<std::uint8_t> notHeader = pngHead(5, 5);
  // The signature and dimensions stay good; only the chunk name is changed, to "iHDR", which shows
  // that its case matters.
  notHeader[12] = 'i';
  EXPECT_FALSE(check(notHeader));
}

}  // namespace
}  // namespace kivo
