/*
 * Checks the packet format from both ends: bytes made from headers, packets cut back out of a
 * KivoScreenStreamBuffer, and packets written to a stub output stream. The helpers build packets,
 * load buffers, write raw preambles and turn a thrown DomainError into a value, so a test can
 * check the error and then the buffer it left behind. Decoding tests mostly append bytes, call
 * decodePacket, compare the packet and then compare what is still unread. The writing tests run on
 * a fixture that holds one packet, its expected bytes and a new stream for each test.
 */
#include "KivoProtocol/screen/packet_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "KivoProtocol/screen/testing/screen_test_support.h"
#include "Platform/stream/testing/stub_streams.h"
#include "Support/json/codec.h"
#include "Support/json/error.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using namespace std::chrono_literals;
using Codec = KivoScreenStreamCodec;
using platform::stream::StreamStatus;
using platform::stream::testing::StubOutputStream;

// The exact text for minimalHeader(): sorted keys, no spaces, and no key for a field left unset.
// It is 93 characters long, the header length that MakesTheDocumentedBytes spells out by hand, so
// a change here must change that number too.
constexpr std::string_view kMinimalJSON =
    R"({"height":1080,"mode":"display","sequence":7,"timestamp":"2026-03-01T09:30:05Z","width":1920})";

KivoScreenStreamFramePacket packetOf(KivoScreenStreamFrameHeader header, std::vector<std::uint8_t> payload) {
  return {std::move(header), support::Bytes(std::move(payload))};
}

// A const vector selects the span overload of append, so the bytes are copied and the caller can
// still compare against its own vector afterwards.
KivoScreenStreamBuffer bufferOf(const std::vector<std::uint8_t>& bytes) {
  KivoScreenStreamBuffer buffer;
  buffer.append(bytes);
  return buffer;
}

// Copies the view, which is valid only until the next append, so the result can be kept and
// compared.
std::vector<std::uint8_t> unreadOf(const KivoScreenStreamBuffer& buffer) {
  return {buffer.unread().begin(), buffer.unread().end()};
}

// The domain error a call throws, or none.
template <class F>
std::optional<support::DomainError> domainErrorOf(F&& call) {
  // Only DomainError becomes a value. An exception of another type passes through and fails the
  // test, so a JSON error cannot be mistaken for "no error".
  try {
    call();
  } catch (const support::DomainError& e) {
    return e;
  }
  return std::nullopt;
}

// Bytes 5 to 7 differ from the 1, 0, 0 that the codec writes. The case with both lengths at their
// limit still waits for more bytes, which shows that the decoder does not refuse a packet over
// them. The lengths go out highest byte first: 1,000,001 becomes 00 0F 42 41.
std::vector<std::uint8_t> preamble(std::uint8_t m0, std::uint8_t version, std::uint32_t h, std::uint32_t p) {
  std::vector<std::uint8_t> out = {m0, 'V', 'S', 'R', version, 0xAB, 0xCD, 0xEF};
  for (std::uint32_t v : {h, p}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out;
}

// Compares against literal bytes instead of decoding again, so a mistake made alike in writing and
// reading would still show. The packet is 16 + 93 + 3 = 112 bytes.
TEST(ScreenStreamCodec, MakesTheDocumentedBytes) {
  const support::Bytes made = Codec::makePacketData(packetOf(minimalHeader(), {0xFF, 0xD8, 0x00}));
  std::vector<std::uint8_t> expected = {'K',  'V',  'S',  'R', 0x01, 0x01, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 93,  0x00, 0x00, 0x00, 0x03};
  expected.insert(expected.end(), kMinimalJSON.begin(), kMinimalJSON.end());
  expected.insert(expected.end(), {0xFF, 0xD8, 0x00});
  EXPECT_EQ(std::vector<std::uint8_t>(made.begin(), made.end()), expected);
}

TEST(ScreenStreamCodec, TheHeaderIsWhatEncodingTheRecordGives) {
  // The packet's header, written member by member, against the record's own JSON encoding.
  std::vector<KivoScreenStreamFrameHeader> headers{minimalHeader(), fullHeader()};
  KivoScreenStreamFrameHeader awkward = fullHeader();
  // Mixes a slash, quotes, a backslash, control characters and non-ASCII text, the places where
  // two JSON writers are likeliest to escape differently.
  awkward.windowTitle = "a/b \"q\" \\ \t\u0001 \u00e9\u2028";
  awkward.browserOrigin = "https://example.com/x?y=1";
  awkward.averageFramesPerSecond = 1e-7;
  awkward.estimatedBytesPerSecond = -0.0;
  // This is -(2^53 + 1), which a double cannot hold. A writer that went through floating point
  // would print a number ending in 992.
  awkward.sequence = -9007199254740993;
  awkward.timestamp = kFrameTime.addingTimeInterval(0.5);
  awkward.browserSpotlight.reset();
  // Empty but present, which is not the same as an absent field; both encoders must agree on it.
  awkward.parameterSetSPS = support::Bytes{};
  headers.push_back(awkward);
  KivoScreenStreamFrameHeader sparse = minimalHeader();
  // False and zero are set values here, so they must not be dropped as if the fields were unset.
  sparse.isKeyframe = false;
  sparse.jpegByteCount = 0;
  headers.push_back(sparse);
  for (const auto& header : headers) {
    const std::vector<std::uint8_t> bytes = packetBytes(packetOf(header, {7}));
    const std::string expected = support::json::encode(header, Codec::encoderSettings);
    // An assertion, because the next check forms an iterator at 16 + expected.size() and a shorter
    // packet would put it past the end.
    ASSERT_GE(bytes.size(), Codec::preambleSize + expected.size());
    EXPECT_EQ(std::string(bytes.begin() + Codec::preambleSize, bytes.begin() + Codec::preambleSize + expected.size()),
              expected);
  }
  KivoScreenStreamFrameHeader invalid = minimalHeader();
  // A lone 0xFF byte is not valid UTF-8, so the header cannot be written as JSON text.
  invalid.windowTitle = std::string("\xff");
  EXPECT_THROW(Codec::makePacketData(packetOf(invalid, {})), support::json::EncodingError);
  // A header that fails inside a nested object leaves nothing behind for the next packet.
  KivoScreenStreamFrameHeader failsInside = fullHeader();
  ASSERT_TRUE(failsInside.browserSpotlight.has_value());
  // The spotlight is an object inside the header, so encoding fails after the outer object has
  // been opened.
  failsInside.browserSpotlight->normalizedRect = KivoBrowserNormalizedRect{0, 0, std::nan(""), 0};
  EXPECT_THROW(Codec::makePacketData(packetOf(failsInside, {})), support::json::EncodingError);
  // With no payload, everything after the preamble is header JSON, so any leftover from the failed
  // call would show in the comparison.
  const std::vector<std::uint8_t> after = packetBytes(packetOf(fullHeader(), {}));
  EXPECT_EQ(std::string(after.begin() + Codec::preambleSize, after.end()),
            support::json::encode(fullHeader(), Codec::encoderSettings));
}

TEST(ScreenStreamCodec, APacketComesBackAsItWent) {
  const KivoScreenStreamFramePacket sent = packetOf(fullHeader(), {0x00, 0x01, 0x02});
  EXPECT_EQ(sent.payloadByteCount(), 3u);
  EXPECT_EQ(sent.payloadData(), sent.jpegData);

  KivoScreenStreamBuffer buffer = bufferOf(packetBytes(sent));
  const auto received = Codec::decodePacket(buffer);
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, sent);
  EXPECT_TRUE(buffer.empty());

  // A payload length of zero still makes a whole packet; it must not be taken for one that is
  // waiting for its image bytes.
  KivoScreenStreamBuffer empty = bufferOf(packetBytes(packetOf(minimalHeader(), {})));
  const auto noPayload = Codec::decodePacket(empty);
  ASSERT_TRUE(noPayload);
  EXPECT_EQ(noPayload->payloadByteCount(), 0u);
}

// Dates travel as whole seconds, so 09:30:05.75 returns as 09:30:05, cut down and not rounded to
// 06. The first trip therefore changes the header, while a second trip of the result changes
// nothing.
TEST(ScreenStreamCodec, AFractionalTimestampComesBackWholeThenStays) {
  KivoScreenStreamFrameHeader header = minimalHeader();
  header.timestamp = kFrameTime.addingTimeInterval(0.75);
  KivoScreenStreamBuffer buffer = bufferOf(packetBytes(packetOf(header, {1})));
  const auto once = Codec::decodePacket(buffer);
  ASSERT_TRUE(once);
  EXPECT_NE(once->header, header);
  EXPECT_EQ(once->header.timestamp, kFrameTime);

  buffer.append(packetBytes(*once));
  const auto twice = Codec::decodePacket(buffer);
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, *once);
}

// Nothing is judged before 16 bytes are there: even garbage waits at 15. From then on, magic,
// version and lengths are checked without waiting for the body. The limits are inclusive, so
// lengths of 1,000,000 and 20,000,000 wait for the rest while one more on either side gives code
// 5.
TEST(ScreenStreamCodec, ThePreambleDecidesAtOnceAndLeavesTheBufferAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    long code;  // 0: waits for more bytes
  };
  std::vector<std::uint8_t> fifteen = preamble('K', 1, 0, 0);
  fifteen.pop_back();
  const std::vector<std::uint8_t> garbage(15, 0xEE);
  const Case cases[] = {
      {"15 bytes of a preamble", fifteen, 0},
      {"15 bytes of garbage", garbage, 0},
      {"bad magic", preamble('X', 1, 10, 10), 1},
      {"version 2", preamble('K', 2, 10, 10), 2},
      {"version 0", preamble('K', 0, 10, 10), 2},
      {"both lengths at their limit", preamble('K', 1, 1'000'000, 20'000'000), 0},
      {"header one over", preamble('K', 1, 1'000'001, 0), 5},
      {"payload one over", preamble('K', 1, 0, 20'000'001), 5},
      {"largest lengths", preamble('K', 1, 0xFFFF'FFFF, 0xFFFF'FFFF), 5},
  };
  for (const Case& c : cases) {
    KivoScreenStreamBuffer buffer = bufferOf(c.bytes);
    // When decodePacket throws, the inner expectation is never evaluated; it only counts in the
    // waiting cases, where the call must return nothing.
    const auto error = domainErrorOf([&] { EXPECT_FALSE(Codec::decodePacket(buffer)) << c.name; });
    if (c.code == 0) {
      EXPECT_FALSE(error) << c.name;
    } else {
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->domain(), "KivoScreenStreamCodec") << c.name;
      EXPECT_EQ(error->code(), c.code) << c.name;
    }
    // Checked for refused and waiting cases alike: neither may take a byte. The drain depends on
    // this, since it empties the buffer itself after a refusal.
    EXPECT_EQ(unreadOf(buffer), c.bytes) << c.name;
  }
  // These sentences are what drainScreenStreamPackets hands to onFailure, so changing them changes
  // what its callers report.
  EXPECT_EQ(Codec::error(KivoScreenStreamCodecError::invalidMagic).sentence(), "Invalid screen stream packet magic");
  EXPECT_EQ(Codec::error(KivoScreenStreamCodecError::unsupportedVersion).sentence(),
            "Unsupported screen stream packet version");
  EXPECT_EQ(Codec::error(KivoScreenStreamCodecError::packetTooLarge).sentence(),
            "Screen stream packet exceeds the size limit");
}

TEST(ScreenStreamCodec, CutsPacketsOneAtATimeAndKeepsTheRest) {
  const std::vector<std::uint8_t> first = packetBytes(packetOf(minimalHeader(1), {1, 2}));
  const std::vector<std::uint8_t> second = packetBytes(packetOf(minimalHeader(2), {3}));

  std::vector<std::uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  KivoScreenStreamBuffer buffer = bufferOf(both);
  auto packet = Codec::decodePacket(buffer);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->header.sequence, 1);
  EXPECT_EQ(unreadOf(buffer), second);
  packet = Codec::decodePacket(buffer);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->header.sequence, 2);
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(Codec::decodePacket(buffer));

  std::vector<std::uint8_t> plusTen = first;
  // Ten bytes are less than a preamble, so the second packet's lengths are not yet known and the
  // tail must stay as it is.
  plusTen.insert(plusTen.end(), second.begin(), second.begin() + 10);
  buffer = bufferOf(plusTen);
  ASSERT_TRUE(Codec::decodePacket(buffer));
  EXPECT_EQ(unreadOf(buffer), std::vector<std::uint8_t>(second.begin(), second.begin() + 10));
  EXPECT_FALSE(Codec::decodePacket(buffer));
  EXPECT_EQ(buffer.size(), 10u);

  // One byte short of a whole packet waits, unchanged.
  std::vector<std::uint8_t> short1(first.begin(), first.end() - 1);
  buffer = bufferOf(short1);
  EXPECT_FALSE(Codec::decodePacket(buffer));
  EXPECT_EQ(unreadOf(buffer), short1);
}

// The lengths are valid in each case, so the decoder knows where the bad packet ends even though
// its header is unreadable. Removing it before the error leaves the buffer at the next packet's
// first byte; otherwise every later call would fail on the same header.
TEST(ScreenStreamCodec, AHeaderThatDoesNotDecodeIsConsumed) {
  const std::vector<std::uint8_t> next = packetBytes(packetOf(minimalHeader(2), {9}));
  for (std::string_view header : {std::string_view("not json"), std::string_view(""),
                                  std::string_view(R"({"height":1,"mode":"display","sequence":1,"source":"camera",)"
                                                   R"("timestamp":"2026-03-01T09:30:05Z","width":1})")}) {
    std::vector<std::uint8_t> bytes = handMadePacket(header, {1, 2, 3});
    bytes.insert(bytes.end(), next.begin(), next.end());
    KivoScreenStreamBuffer buffer = bufferOf(bytes);
    EXPECT_THROW(Codec::decodePacket(buffer), support::json::DecodingError) << header;
    EXPECT_EQ(unreadOf(buffer), next) << header;
  }
}

TEST(ScreenStreamCodec, GatheredPacketsCutApartAgain) {
  // The 0xEE byte stands for bytes gathered earlier. It must be all that remains after the
  // failure, with no partial preamble or header behind it.
  std::vector<std::uint8_t> gathered = {0xEE};
  KivoScreenStreamFramePacket bad = packetOf(minimalHeader(), {});
  bad.header.sendMilliseconds = std::nan("");
  EXPECT_THROW(Codec::makePacketData(bad, gathered), support::json::EncodingError);
  EXPECT_EQ(gathered, std::vector<std::uint8_t>{0xEE});

  gathered.clear();
  for (int i = 1; i <= 3; ++i) Codec::makePacketData(packetOf(minimalHeader(i), {std::uint8_t(i)}), gathered);
  KivoScreenStreamBuffer buffer;
  buffer.append(std::move(gathered));                           // taken over whole
  buffer.append(packetBytes(packetOf(minimalHeader(4), {4})));  // copied behind
  for (int i = 1; i <= 4; ++i) {
    const auto packet = Codec::decodePacket(buffer);
    ASSERT_TRUE(packet) << i;
    EXPECT_EQ(packet->header.sequence, i);
    EXPECT_EQ(packet->jpegData, support::Bytes(std::vector<std::uint8_t>{std::uint8_t(i)}));
  }
  EXPECT_TRUE(buffer.empty());
}

TEST(ScreenStreamCodec, AWriterAndAReaderPassingBytesBackAndForthKeepTheirStorage) {
  const KivoScreenStreamFramePacket sent = packetOf(fullHeader(), {0x01, 0x02, 0x03});
  std::vector<std::uint8_t> gathered;
  KivoScreenStreamBuffer buffer;
  for (int round = 0; round < 3; ++round) {
    gathered.clear();
    Codec::makePacketData(sent, gathered);
    Codec::makePacketData(sent, gathered);
    EXPECT_EQ(gathered.size(), 2 * packetBytes(sent).size());
    // Taken after both packets are made, because growing the vector may move its storage. The same
    // address seen through unread() later proves that the bytes were handed over and not copied.
    const std::uint8_t* storage = gathered.data();
    buffer.append(std::move(gathered));
    // The reader holds the writer's bytes; the writer has the reader's emptied storage back.
    EXPECT_TRUE(gathered.empty());
    EXPECT_EQ(buffer.unread().data(), storage);
    // In the first round the buffer had no storage to give back. From the second round on, the
    // writer receives what the buffer used in the round before.
    if (round > 0) {
      EXPECT_GT(gathered.capacity(), 0u);
    }
    for (int n = 0; n < 2; ++n) {
      const auto received = Codec::decodePacket(buffer);
      ASSERT_TRUE(received);
      EXPECT_EQ(*received, sent);
    }
    EXPECT_TRUE(buffer.empty());
  }
  // Bytes waiting in the buffer are kept and the new ones appended after them.
  buffer.append(std::vector<std::uint8_t>{'K'});
  std::vector<std::uint8_t> rest = packetBytes(sent);
  rest.erase(rest.begin());
  buffer.append(std::move(rest));
  const auto joined = Codec::decodePacket(buffer);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, sent);
}

// 0xFFFF'FFFF is 2^32 - 1, the largest value a length field holds; one more would need a 33rd bit.
// The check takes bare numbers, so no 4 GiB payload has to be built.
TEST(ScreenStreamCodec, OnlyLengthsOfThirtyTwoBitsCanBeFramed) {
  EXPECT_TRUE(Codec::framable(0xFFFF'FFFFull, 0xFFFF'FFFFull));
  EXPECT_FALSE(Codec::framable(0x1'0000'0000ull, 0));
  EXPECT_FALSE(Codec::framable(0, 0x1'0000'0000ull));
}

TEST(ScreenStreamCodec, TheBufferStaysCorrectAcrossCompaction) {
  // Many small packets arriving in pieces that never line up with packet edges.
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 200; ++i) {
    const auto bytes = packetBytes(packetOf(minimalHeader(i), std::vector<std::uint8_t>(i % 7, std::uint8_t(i))));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  KivoScreenStreamBuffer buffer;
  int expected = 0;
  for (std::size_t at = 0; at < stream.size();) {
    // Pieces run from 37 to 336 bytes, and the last is cut to what is left. The first two are 37
    // and 74 bytes, together 111, so packet 0 (109 bytes) comes out after the second append and 2
    // bytes of packet 1 stay behind.
    const std::size_t n = std::min<std::size_t>(37 + at % 300, stream.size() - at);
    buffer.append(stream.data() + at, n);
    at += n;
    // Draining after each append moves the read offset step by step, so appends meet a buffer with
    // a consumed front and an unread tail.
    while (auto packet = Codec::decodePacket(buffer)) {
      EXPECT_EQ(packet->header.sequence, expected);
      EXPECT_EQ(packet->payloadByteCount(), static_cast<std::size_t>(expected % 7));
      ++expected;
    }
  }
  EXPECT_EQ(expected, 200);
  EXPECT_TRUE(buffer.empty());
}

class ScreenStreamWriting : public ::testing::Test {
 protected:
  StubOutputStream stream;
  const KivoScreenStreamFramePacket packet = packetOf(minimalHeader(), {0xFF, 0xD8, 0x00});
  // Initialised from packet, so it must stay declared after it: members are initialised in
  // declaration order.
  const std::vector<std::uint8_t> bytes = packetBytes(packet);

  std::optional<support::DomainError> append() {
    return domainErrorOf([&] { Codec::appendPacketData(packet, stream); });
  }
};

// A write may accept part of what it is offered, so the codec must go on from where it stopped:
// 112 calls for 112 bytes, none repeated or skipped.
TEST_F(ScreenStreamWriting, OneBytePerCallCompletes) {
  stream.acceptPerCall = 1;
  EXPECT_FALSE(append());
  EXPECT_EQ(stream.written, bytes);
  EXPECT_EQ(stream.writeCalls, bytes.size());
}

TEST_F(ScreenStreamWriting, AStreamThatAcceptsNothingStallsAtTheDeadline) {
  stream.acceptPerCall = 0;
  const auto began = std::chrono::steady_clock::now();
  const auto error = append();
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, Codec::error(KivoScreenStreamCodecError::outputStalled));
  // A closed output has code 4 as well, so the sentence is checked too in order to tell the two
  // apart.
  EXPECT_EQ(error->code(), 4);
  EXPECT_EQ(error->sentence(), "Screen stream output stalled");
  // The deadline is 2000 ms. The lower bound leaves 100 ms of slack, and the wide upper bound
  // allows for a busy machine.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 10s);
}

// A stream that has ended or failed must not use up the stall deadline. Its own error wins when it
// has one; otherwise a failed write gives code 3 and an ended stream the "closed" form of code 4.
TEST_F(ScreenStreamWriting, EndedOrFailingStreamsFailAtOnce) {
  struct Case {
    const char* name;
    bool failWrites;
    StreamStatus status;
    std::optional<support::DomainError> ownError;
    support::DomainError expected;
  };
  const support::DomainError own("NSPOSIXErrorDomain", 32, "Broken pipe");
  const Case cases[] = {
      {"closed", false, StreamStatus::closed, std::nullopt, Codec::error(KivoScreenStreamCodecError::outputClosed)},
      {"at end", false, StreamStatus::atEnd, std::nullopt, Codec::error(KivoScreenStreamCodecError::outputClosed)},
      {"failed status with its own error", false, StreamStatus::error, own, own},
      {"failed write", true, StreamStatus::open, std::nullopt, Codec::error(KivoScreenStreamCodecError::writeFailed)},
      {"failed write with its own error", true, StreamStatus::error, own, own},
  };
  for (const Case& c : cases) {
    StubOutputStream s;
    s.acceptPerCall = 0;
    s.failWrites = c.failWrites;
    s.currentStatus = c.status;
    s.ownError = c.ownError;
    const auto began = std::chrono::steady_clock::now();
    const auto error = domainErrorOf([&] { Codec::appendPacketData(packet, s); });
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(*error, c.expected) << c.name;
    // One call means the write was tried once and not retried, and the 1 s bound below stays well
    // under the 2 s deadline.
    EXPECT_EQ(s.writeCalls, 1u) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << c.name;
  }
  EXPECT_EQ(Codec::error(KivoScreenStreamCodecError::outputClosed).sentence(), "Screen stream output closed");
  EXPECT_EQ(Codec::error(KivoScreenStreamCodecError::writeFailed).code(), 3);
}

TEST_F(ScreenStreamWriting, AHeaderThatCannotBeEncodedWritesNothing) {
  KivoScreenStreamFramePacket bad = packet;
  bad.header.averageFramesPerSecond = std::nan("");
  EXPECT_THROW(Codec::appendPacketData(bad, stream), support::json::EncodingError);
  // No write call at all, not even for the preamble: the packet is made completely before the
  // stream is touched.
  EXPECT_EQ(stream.writeCalls, 0u);
  EXPECT_THROW(Codec::makePacketData(bad), support::json::EncodingError);
}

}  // namespace
}  // namespace kivo
