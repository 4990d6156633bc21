/*
 * Checks how drainScreenStreamPackets recovers from bad input, using framed packets, some of them
 * damaged by hand. Drained feeds bytes into a buffer, runs one drain and gathers sequences and
 * failure texts across runs, so a test can split a stream over several reads. The buffer belongs
 * to the test and carries unfinished bytes from one run to the next.
 */
#include "KivoProtocol/screen/packet_drain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivoProtocol/screen/testing/screen_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;

// Runs one drain over `bytes` appended to `buffer`, recording what came out.
struct Drained {
  std::vector<std::int64_t> sequences;
  std::vector<std::string> failures;

  void run(KivoScreenStreamBuffer& buffer, const std::vector<std::uint8_t>& bytes) {
    buffer.append(bytes);
    drainScreenStreamPackets(
        buffer, [&](KivoScreenStreamFramePacket&& packet) { sequences.push_back(packet.header.sequence); },
        [&](const std::string& description) { failures.push_back(description); });
  }
};

// For a one-digit sequence the packet is 112 bytes: 16 of preamble, 93 of header and 3 of payload.
std::vector<std::uint8_t> framed(std::int64_t sequence) {
  return packetBytes({minimalHeader(sequence), support::Bytes(std::vector<std::uint8_t>{1, 2, 3})});
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ScreenStreamPacketDrain, ABadHeaderCostsOnlyItsOwnPacket) {
  const std::vector<std::uint8_t> unknownSource = handMadePacket(
      R"({"height":1,"mode":"display","sequence":99,"source":"camera","timestamp":"2026-03-01T09:30:05Z","width":1})",
      {7, 7});
  // Both lengths are zero, so this packet is the preamble alone. Taking it out still shrinks the
  // buffer by 16 bytes, which is how the drain knows that it can go on.
  const std::vector<std::uint8_t> emptyHeader = handMadePacket("", {});
  KivoScreenStreamBuffer buffer;
  Drained drained;
  // The packet after the bad one ends inside this read: its rest must still line up.
  const std::vector<std::uint8_t> third = framed(3);
  // Half of 112 is 56 bytes, enough for a whole preamble but not for the packet, so the tail waits
  // without counting as a failure.
  const std::size_t cut = third.size() / 2;
  drained.run(buffer, joined({framed(1), unknownSource, framed(2), emptyHeader,
                              std::vector<std::uint8_t>(third.begin(), third.begin() + static_cast<long>(cut))}));
  // Sequence 99 is missing because its header names an unknown source; packets 1 and 2 on either
  // side of it still arrive.
  EXPECT_EQ(drained.sequences, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(drained.failures.size(), 2u);
  EXPECT_EQ(buffer.size(), cut);

  drained.run(buffer, std::vector<std::uint8_t>(third.begin() + static_cast<long>(cut), third.end()));
  EXPECT_EQ(drained.sequences, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(drained.failures.size(), 2u);
  EXPECT_TRUE(buffer.empty());
}

TEST(ScreenStreamPacketDrain, ARefusedPreambleEmptiesTheBuffer) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bad;
    std::string description;
  };
  std::vector<std::uint8_t> badMagic = framed(9);
  badMagic[0] = 'X';
  std::vector<std::uint8_t> badVersion = framed(9);
  badVersion[4] = 2;
  std::vector<std::uint8_t> tooLong = framed(9);
  // Offset 8 is the highest byte of the header length, so 93 becomes 0x7F00005D, far above the
  // limit of 1,000,000.
  tooLong[8] = 0x7F;
  const Case cases[] = {
      {"magic", badMagic, "Invalid screen stream packet magic"},
      {"version", badVersion, "Unsupported screen stream packet version"},
      {"length", tooLong, "Screen stream packet exceeds the size limit"},
  };
  for (const Case& c : cases) {
    KivoScreenStreamBuffer buffer;
    Drained drained;
    // Packet 1 is delivered before the refusal. Packet 2 is intact but lost, because the bad
    // preamble gives no usable end from which to find it.
    drained.run(buffer, joined({framed(1), c.bad, framed(2)}));
    EXPECT_EQ(drained.sequences, (std::vector<std::int64_t>{1})) << c.name;
    EXPECT_EQ(drained.failures, (std::vector<std::string>{c.description})) << c.name;
    EXPECT_TRUE(buffer.empty()) << c.name;

    // A stream that starts again at a packet edge is read again.
    drained.run(buffer, framed(3));
    EXPECT_EQ(drained.sequences, (std::vector<std::int64_t>{1, 3})) << c.name;
  }
}

// Feeds 112 single bytes with a drain after each. The packet must appear on the last one only, and
// no earlier shortage may reach onFailure.
TEST(ScreenStreamPacketDrain, AnIncompletePacketWaitsWithoutAReport) {
  KivoScreenStreamBuffer buffer;
  Drained drained;
  const std::vector<std::uint8_t> packet = framed(1);
  for (std::size_t i = 0; i < packet.size(); ++i) {
    drained.run(buffer, {packet[i]});
    EXPECT_EQ(drained.sequences.size(), i + 1 == packet.size() ? 1u : 0u);
  }
  EXPECT_TRUE(drained.failures.empty());
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace kivo
