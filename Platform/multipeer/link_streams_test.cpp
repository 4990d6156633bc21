/*
 * Drives each end of a named stream alone, with a recorder in place of the link, and checks both
 * the return values and the messages sent. The tests play the other end themselves, by calling
 * acknowledged(), deliver() or linkClosed().
 */
#include "Platform/multipeer/link_streams.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::multipeer {
namespace {

// Collects what a stream end sends on its link.
struct Wire {
  std::vector<support::Bytes> messages;
  bool up = true;
  StreamSender sender() {
    // The sender points back at this Wire, and streams send from their destructors, so a test
    // declares the Wire before its stream.
    return [this](support::Bytes message) {
      if (!up) return false;
      messages.push_back(std::move(message));
      return true;
    };
  }
};

TEST(LinkStreams, AWriterKeepsToItsWindowAndItsAcknowledgements) {
  Wire wire;
  OutgoingLinkStream output(7, 100, 40, wire.sender());
  const std::uint8_t bytes[150] = {};
  EXPECT_EQ(output.write(bytes, 10), -1) << "not open";
  output.open();
  EXPECT_EQ(output.write(bytes, 150), 40) << "one chunk per write";
  EXPECT_EQ(output.write(bytes, 150), 40);
  EXPECT_EQ(output.write(bytes, 150), 20);
  EXPECT_EQ(output.write(bytes, 150), 0);
  EXPECT_FALSE(output.acknowledged(101)) << "more than was in flight";
  EXPECT_TRUE(output.acknowledged(30));
  EXPECT_EQ(output.write(bytes, 150), 30);
  // The four are the writes of 40, 40, 20 and 30 bytes; the unopened write and the one that met a
  // full window sent nothing.
  ASSERT_EQ(wire.messages.size(), 4u);
  EXPECT_EQ(wire.messages[0][0], static_cast<std::uint8_t>(LinkMessage::streamData));
  EXPECT_EQ(readNumber(wire.messages[0], 1), 7u);
  // One kind byte, four number bytes and a chunk of 40.
  EXPECT_EQ(wire.messages[0].size(), 45u);
  output.close();
  EXPECT_EQ(wire.messages.back(), streamMessage(LinkMessage::streamEnd, 7));
  EXPECT_EQ(output.write(bytes, 1), -1);
}

TEST(LinkStreams, AReaderRefusesMoreThanAWindowAndAcknowledgesWhatItTook) {
  Wire wire;
  IncomingLinkStream input(3, 8, wire.sender());
  input.open();
  const std::uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(input.deliver(bytes, 8));
  EXPECT_FALSE(input.deliver(bytes, 1)) << "past the window";
  std::uint8_t buffer[8];
  EXPECT_EQ(input.read(buffer, 3), 3);
  ASSERT_EQ(wire.messages.size(), 1u);
  EXPECT_EQ(wire.messages[0][0], static_cast<std::uint8_t>(LinkMessage::streamAck));
  // The count follows the kind byte and the four-byte stream number.
  EXPECT_EQ(readNumber(wire.messages[0], 5), 3u);
  // A link that closes before the writer ended: the buffered bytes, then a failure, not an end.
  input.linkClosed();
  // Of the 8 bytes delivered, 3 were read before the link closed.
  EXPECT_EQ(input.read(buffer, sizeof buffer), 5);
  EXPECT_EQ(input.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(input.status(), stream::StreamStatus::error);
}

TEST(LinkStreams, AReaderThatClosesTellsTheWriterOnce) {
  Wire wire;
  {
    // The inner scope makes the destructor run before the count is checked, as a third close.
    IncomingLinkStream input(5, 8, wire.sender());
    input.open();
    input.close();
    input.close();
  }
  ASSERT_EQ(wire.messages.size(), 1u);
  EXPECT_EQ(wire.messages[0], streamMessage(LinkMessage::streamClose, 5));
}

}  // namespace
}  // namespace platform::multipeer
