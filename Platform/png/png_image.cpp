/*
 * Decodes PNG streams from memory to prove them whole, encodes RGBA pixels, and splices an
 * animation chunk into an existing stream. inspectPNG checks the signature, lets readHeader apply
 * the limits, allocates one row, has readRows decode into it, and then takes the frame count from
 * a separate walk over the chunk headers. libpng reports errors by jumping, so each phase sets its
 * own jump target and turns a jump into false. Objects with destructors stay in the calling
 * functions, outside the frames that a jump leaves.
 */
#include "Platform/png/png_image.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace platform::png {
namespace {

// Caps the memory libpng may allocate for one chunk, so a small file cannot ask for a huge buffer:
// 16 MiB.
constexpr std::size_t kChunkAllocationLimit = 16 * 1024 * 1024;
constexpr std::uint32_t kAncillaryChunkLimit = 1000;

// Each byte is widened to unsigned 32 bits before its shift; a plain byte would become a signed
// int, and 0x80 << 24 does not fit in one. The bytes 0, 0, 1, 2 give 258.
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // The highest byte goes first: 258 is appended as 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The frame count of an "acTL" chunk before the first image data, or 1. Walks chunk headers
// only; libpng checks the stream itself.
std::uint32_t statedFrameCount(std::span<const std::uint8_t> bytes) {
  std::size_t offset = sizeof(kSignature);
  // A chunk takes 12 bytes besides its data: length, type and checksum, four each. The condition
  // also keeps the subtraction of 12 further down from wrapping.
  while (offset + 12 <= bytes.size()) {
    const std::uint32_t length = bigEndian32(bytes.data() + offset);
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + offset + 4), 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "acTL" && length >= 4 && offset + 12 + 4 <= bytes.size()) {
      return bigEndian32(bytes.data() + offset + 8);
    }
    // Compares with what is left instead of adding to the offset, so a huge stated length ends the
    // walk. A 13-byte header chunk at offset 8 moves it to 8 + 12 + 13 = 33.
    if (length > bytes.size() - offset - 12) break;
    offset += 12 + std::size_t{length};
  }
  return 1;
}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // offset never passes size, so the subtraction cannot wrap. png_error does not return, which
  // keeps the copy below from reading beyond the input.
  if (length > reader->size - reader->offset) png_error(png, "truncated");
  std::memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
}

void ignoreWarning(png_structp, png_const_charp) {}

// Refusals are the caller's to report: leave without printing.
[[noreturn]] void leaveSilently(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The two phases below run under libpng's error jump: they hold only trivially destructible
// locals, so a jump out of them skips no destructor.
bool readHeader(png_structp png, png_infop info, const PNGLimits* limits, PNGFacts* facts, std::size_t* rowBytes,
                int* passes) {
  // setjmp returns 0 when first called and 1 when leaveSilently jumps back. The target is valid
  // only while this function runs, so readRows has to set its own.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  facts->width = png_get_image_width(png, info);
  facts->height = png_get_image_height(png, info);
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the pixel
  // limit.
  if (facts->width < 1 || facts->height < 1 || facts->width > limits->maximumSide ||
      facts->height > limits->maximumSide ||
      std::uint64_t{facts->width} * std::uint64_t{facts->height} > limits->maximumPixels) {
    return false;
  }
  *passes = png_set_interlace_handling(png);
  // Has to come after the interlace setting and before the row size is read, because it brings the
  // info up to date with the requested transformations.
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return *rowBytes > 0;
}

// Every row is decoded into the same buffer and overwritten by the next, since the aim is to prove
// that the data decodes, not to keep it. An interlaced image needs each row visited once per pass.
bool readRows(png_structp png, png_infop info, std::uint32_t height, int passes, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  }
  // Reads on to the end chunk, so a stream cut off after its last row is refused too.
  png_read_end(png, info);
  return true;
}

// Frees the libpng structures on every return from inspectPNG, including those where creating one
// of them failed and its pointer is still null.
struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void writeToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Nothing is buffered in front of the vector. Passing null instead would select libpng's default
// flush, which takes the I/O pointer for a FILE.
void flushNothing(png_structp) {}

bool writeImage(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Row y starts at y x width x 4, computed in size_t; in an image 3 pixels wide, row 1 starts
    // at byte 12.
    png_write_row(png, const_cast<png_bytep>(rgba + std::size_t{y} * width * 4));
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

std::optional<PNGFacts> inspectPNG(std::span<const std::uint8_t> bytes, const PNGLimits& limits) {
  if (bytes.size() < sizeof(kSignature) || std::memcmp(bytes.data(), kSignature, sizeof(kSignature)) != 0) {
    return std::nullopt;
  }
  ReadHandles handles;
  handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, leaveSilently, ignoreWarning);
  if (handles.png == nullptr) return std::nullopt;
  handles.info = png_create_info_struct(handles.png);
  if (handles.info == nullptr) return std::nullopt;
  png_set_user_limits(handles.png, limits.maximumSide, limits.maximumSide);
  png_set_chunk_malloc_max(handles.png, kChunkAllocationLimit);
  png_set_chunk_cache_max(handles.png, kAncillaryChunkLimit);
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  png_set_read_fn(handles.png, &reader, readFromMemory);

  PNGFacts facts;
  std::size_t rowBytes = 0;
  int passes = 1;
  if (!readHeader(handles.png, handles.info, &limits, &facts, &rowBytes, &passes)) return std::nullopt;
  // Allocated between the two phases, where no error jump can skip its destructor, and after the
  // limits have bounded its size.
  std::vector<std::uint8_t> row(rowBytes);
  if (!readRows(handles.png, handles.info, facts.height, passes, row.data())) return std::nullopt;
  facts.imageCount = statedFrameCount(bytes);
  return facts;
}

std::vector<std::uint8_t> encodePNG(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) {
    throw std::invalid_argument("PNG pixels do not match the image size");
  }
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, leaveSilently, ignoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool written = false;
  if (info != nullptr) {
    png_set_write_fn(png, &out, writeToVector, flushNothing);
    written = writeImage(png, info, width, height, rgba.data());
  }
  // Runs before the throw below, so a failed encoding frees its structures as well.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!written) throw std::runtime_error("PNG encoding failed");
  return out;
}

std::vector<std::uint8_t> withAnimationControl(std::span<const std::uint8_t> png, std::uint32_t frames) {
  constexpr std::size_t kHeaderEnd = sizeof(kSignature) + 12 + 13;  // the IHDR chunk is 13 data bytes
  if (png.size() < kHeaderEnd) throw std::invalid_argument("not a PNG with a header chunk");
  std::vector<std::uint8_t> out(png.begin(), png.begin() + kHeaderEnd);
  // The type opens this buffer because a PNG checksum covers type and data but not the length. The
  // length, 8 for two four-byte numbers, therefore goes straight to the output, which grows by 20
  // bytes in all.
  std::vector<std::uint8_t> chunk{'a', 'c', 'T', 'L'};
  putBigEndian32(chunk, frames);
  putBigEndian32(chunk, 0);  // plays forever
  putBigEndian32(out, 8);
  out.insert(out.end(), chunk.begin(), chunk.end());
  putBigEndian32(out, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  out.insert(out.end(), png.begin() + kHeaderEnd, png.end());
  return out;
}

}  // namespace platform::png
