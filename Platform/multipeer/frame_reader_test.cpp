/*
 * Checks that bodies framed by encodeFrame come back unchanged from FrameReader however the stream
 * is split, and that a bad length stops the reader for good.
 */
#include "Platform/multipeer/frame_reader.h"

#include <gtest/gtest.h>

namespace platform::multipeer {
namespace {

TEST(MultipeerFrameReader, CutsFramesWhateverTheChunking) {
  support::Bytes stream;
  std::vector<support::Bytes> bodies;
  // The sizes take in the smallest body and the limit itself. Each body is filled with its own
  // size, so bytes cut from the wrong frame would show.
  for (std::size_t size : {1u, 5u, 100u, 64u}) {
    bodies.emplace_back(size, static_cast<std::uint8_t>(size));
    auto frame = encodeFrame(bodies.back(), 100);
    ASSERT_TRUE(frame);
    stream.insert(stream.end(), frame->begin(), frame->end());
  }
  // The stream has 170 body bytes and four headers, 186 in all. Chunks of 1 and 3 split the
  // headers, and 1000 hands over all four frames at once.
  for (std::size_t chunk : {1u, 3u, 7u, 1000u}) {
    FrameReader reader(100);
    std::vector<support::Bytes> seen;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t end = std::min(stream.size(), at + chunk);
      reader.append(std::span<const std::uint8_t>(stream.data() + at, end - at));
      while (auto body = reader.next()) seen.push_back(*body);
    }
    EXPECT_EQ(seen, bodies) << chunk;
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_FALSE(reader.failed());
  }
}

TEST(MultipeerFrameReader, AnOversizedOrEmptyLengthEndsTheReader) {
  // 101 is one above the limit of 100; the three bytes after the header show that the fault does
  // not wait for a whole body.
  const support::Bytes oversized{0, 0, 0, 101, 1, 2, 3};
  const support::Bytes empty{0, 0, 0, 0};
  for (const support::Bytes& bytes : {oversized, empty}) {
    FrameReader reader(100);
    reader.append(bytes);
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.failed());
    // A good frame after the fault must be neither returned nor buffered.
    reader.append(*encodeFrame(support::Bytes{1}, 100));
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.buffered(), 0u);
  }
  EXPECT_FALSE(encodeFrame(support::Bytes(101, 0), 100));
  EXPECT_FALSE(encodeFrame(support::Bytes{}, 100));
}

}  // namespace
}  // namespace platform::multipeer
