/*
 * Drives RemoteFrameReader with hand-made receives in place of a socket. A typical test passes a
 * 4-byte length to take(), then a body, and checks the packet and the Next value that come back.
 * The tests cover the length bounds, undecodable bodies, streams that end or fail at different
 * points, and the reuse of packet storage. A reader remembers the length between calls, so the
 * order of the take() calls matters, and tests start a new reader where a clean state is needed.
 */
#include "KivoProtocol/remote/remote_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivo {
namespace {

using Next = RemoteFrameReader::Next;

// Only a view. Passing it a temporary works in these tests because the temporary lives until the
// end of the full expression, and take() keeps no reference to the bytes.
std::span<const std::uint8_t> span(const support::Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// Builds the prefix by hand instead of through makeRemoteFrame, so a test can announce a length
// without supplying a body: 16,385 becomes 00 00 40 01.
support::Bytes lengthBytes(std::uint32_t n) {
  return support::Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

TEST(RemoteFrameReader, LengthBoundsDependOnTheKey) {
  // Each bound is tried at its last accepted value and one above it; 16,385 appears twice because
  // only the key decides its outcome.
  const struct {
    std::uint32_t length;
    bool keyed;
    Next next;
  } cases[] = {
      {0, false, Next::refused},         {1, false, Next::readMore},     {16'384, false, Next::readMore},
      {16'385, false, Next::refused},    {16'385, true, Next::readMore}, {20'000'000, true, Next::readMore},
      {20'000'001, true, Next::refused}, {0, true, Next::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.keyed ? " keyed" : " unkeyed"));
    RemoteFrameReader reader;
    EXPECT_EQ(reader.request().minimum, 4u);
    EXPECT_EQ(reader.take(span(lengthBytes(c.length)), false, false, c.keyed).next, c.next);
    if (c.next == Next::readMore) {
      // Minimum and maximum are equal, so the receive asks for exactly the body and takes no bytes
      // of the following frame.
      EXPECT_EQ(reader.request().minimum, c.length);
      EXPECT_EQ(reader.request().maximum, c.length);
    }
  }
}

TEST(RemoteFrameReader, DeliversPacketsAndRefusesWhatDoesNotDecode) {
  RemoteFrameReader reader;
  const support::Bytes body = support::Bytes::fromString(R"({"kind":"clientProof","proof":"AQID"})");
  ASSERT_EQ(reader.take(span(lengthBytes(static_cast<std::uint32_t>(body.size()))), false, false, false).next,
            Next::readMore);
  auto step = reader.take(span(body), false, false, false);
  EXPECT_EQ(step.next, Next::readMore);
  ASSERT_TRUE(step.packet.has_value());
  EXPECT_TRUE(std::holds_alternative<RemoteClientProof>(*step.packet));
  // Back to 4: the delivered body cleared the stored length, and the same reader is ready for the
  // next frame.
  EXPECT_EQ(reader.request().minimum, 4u);

  // Well-formed JSON of an accepted length, so the refusal below comes from decoding it as a
  // packet.
  const support::Bytes hello = support::Bytes::fromString(R"({"kind":"hello"})");
  (void)reader.take(span(lengthBytes(static_cast<std::uint32_t>(hello.size()))), false, false, false);
  step = reader.take(span(hello), false, false, false);
  EXPECT_EQ(step.next, Next::refused);
  EXPECT_FALSE(step.packet.has_value());
}

TEST(RemoteFrameReader, ACompleteBodyWithTheEndIsDeliveredThenClosed) {
  RemoteFrameReader reader;
  const support::Bytes body = support::Bytes::fromString(R"({"kind":"clientProof","proof":"AQID"})");
  (void)reader.take(span(lengthBytes(static_cast<std::uint32_t>(body.size()))), false, false, false);
  const auto step = reader.take(span(body), /*atEnd=*/true, false, false);
  EXPECT_TRUE(step.packet.has_value());
  EXPECT_EQ(step.next, Next::closed);

  RemoteFrameReader partial;
  (void)partial.take(span(lengthBytes(static_cast<std::uint32_t>(body.size()))), false, false, false);
  // 10 of the 37 announced bytes. With the end of the stream this counts as closed, not refused,
  // and the fragment is not decoded.
  const support::Bytes half(body.begin(), body.begin() + 10);
  const auto cut = partial.take(span(half), true, false, false);
  EXPECT_FALSE(cut.packet.has_value());
  EXPECT_EQ(cut.next, Next::closed);
}

TEST(RemoteFrameReader, ErrorsAndEndsOfALengthClose) {
  RemoteFrameReader reader;
  // One reader serves all four calls because none of them stores a length, so each call again
  // stands at the start of a frame.
  EXPECT_EQ(reader.take({}, false, true, false).next, Next::closed);
  EXPECT_EQ(reader.take(span(lengthBytes(5)), true, false, false).next, Next::closed);
  EXPECT_EQ(reader.take(span(support::Bytes{0, 0}), true, false, false).next, Next::closed);
  // The same two bytes as above, without the end: the reader asks again and keeps nothing of them.
  EXPECT_EQ(reader.take(span(support::Bytes{0, 0}), false, false, false).next, Next::readMore);
}

TEST(RemoteFrameReader, AHandedBackPacketChangesNothingThatFollows) {
  // Whatever was handed back (nothing, a handshake packet, a sealed box larger or smaller than
  // the next), the next frames decode as a fresh reader decodes them, refusals included.
  const std::vector<std::string> bodies = {
      R"({"kind":"sealed","sequence":1,"payload":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj"})",
      R"({"kind":"sealed","sequence":2,"payload":"\/\/8="})",
      R"({"kind":"clientProof","proof":"AQID"})",
      R"({"kind":"sealed","sequence":3,"payload":"AQ\u0049D"})",
      R"({"kind":"sealed","sequence":4,"payload":"AQI="})",
      R"({"kind":"sealed","sequence":5,"payload":"A\QID"})",
      R"({"kind":"sealed","sequence":6,"payload":""})",
  };
  // `kept` lives through the whole list while `fresh` is new for each body, so any difference
  // between their steps comes from what was handed back. The boxes go from 36 bytes to 2, where
  // leftovers of the larger one would show.
  RemoteFrameReader kept;
  for (const std::string& text : bodies) {
    SCOPED_TRACE(text);
    const support::Bytes body = support::Bytes::fromString(text);
    const support::Bytes length = lengthBytes(static_cast<std::uint32_t>(body.size()));
    RemoteFrameReader fresh;
    (void)fresh.take(span(length), false, false, true);
    const auto expected = fresh.take(span(body), false, false, true);
    (void)kept.take(span(length), false, false, true);
    auto step = kept.take(span(body), false, false, true);
    EXPECT_EQ(step.next, expected.next);
    EXPECT_EQ(step.packet, expected.packet);
    // Comes after the comparisons because it empties step.packet. After a refusal there is no
    // packet, and the call does nothing.
    kept.recycle(std::move(step.packet));
  }
}

TEST(RemoteFrameReader, KeptBuffersAboveTheLimitAreGivenBack) {
  const struct {
    // The limit itself is still kept, since release needs a capacity strictly above it: 4,194,304
    // stays and a request for one more goes.
    std::size_t capacity;
    bool kept;
  } cases[] = {{0, true}, {65536, true}, {remoteKeptBufferLimit, true}, {remoteKeptBufferLimit + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    support::Bytes bytes;
    bytes.reserve(c.capacity);
    bytes.push_back(1);
    std::string text;
    text.reserve(c.capacity);
    text.push_back('x');
    // Measured after the push, because with a requested capacity of 0 it is the push that
    // allocates.
    const std::size_t held = bytes.capacity();
    releaseLargeRemoteBuffer(bytes);
    releaseLargeRemoteBuffer(text);
    EXPECT_EQ(bytes.capacity() == held && bytes.size() == 1, c.kept);
    // Size is the sign of release here, as an empty std::string may still report some capacity of
    // its own.
    EXPECT_EQ(text.size() == 1, c.kept);
    EXPECT_LE(bytes.capacity(), std::max(held, remoteKeptBufferLimit));
    EXPECT_LE(text.capacity(), std::max(c.capacity, remoteKeptBufferLimit));
  }
}

}  // namespace
}  // namespace kivo
