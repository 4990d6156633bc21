/*
 * Drives the hub through a fake multipeer path and a fake remote link, then checks the recorded
 * callbacks, the log and the keys and buffers the hub still holds. HubRecorder turns callbacks
 * into text lines, so content and order are compared together. What the fakes report is handled
 * within the call, whereas bound streams deliver through the main queue and have to be pumped for.
 * Table tests build a new hub and new fakes for each row, so nothing carries over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KivoProtocol/screen/packet_drain.h"
#include "KivoProtocol/screen/testing/screen_test_support.h"
#include "KivoTransport/peer/mpc_session_test_support.h"
#include "KivoTransport/peer/transport_hub.h"
#include "KivoTransport/peer/transport_hub_test_support.h"
#include "Platform/log/unified_log.h"
#include "Platform/stream/bound_pair.h"
#include "Support/text/escaped_peer_text.h"

namespace kivo::transport {
namespace {

using platform::multipeer::MCPeerID;
using platform::multipeer::MCSessionState;
using testing::FakeMultipeerPath;
using testing::FakeRemotePath;
using testing::HubRecorder;
using Lines = std::vector<std::string>;

const std::string channel(KivoScreenStreamCodec::channelName);

// The sequence number ends the recorder's frame line, which is how the expected lines tell one
// packet from another.
support::Bytes packet(std::int64_t sequence) {
  return KivoScreenStreamCodec::makePacketData({kivo::testing::minimalHeader(sequence), support::Bytes{1, 2, 3}});
}

// A packet whose preamble is sound but whose header is not JSON.
support::Bytes undecodableHeaderPacket() {
  // The preamble takes 16 bytes, with this header's length of 9 and a body length of 2. As both
  // lengths are true, the drain can step over all 27 bytes and find the next packet, which is what
  // the bad header rows rely on.
  const std::string header = "{not json";
  support::Bytes bytes = {'K', 'V', 'S', 'R', 1, 1, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(header.size()),
                          0,   0,   0,   2};
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), {9, 9});
  return bytes;
}

// Takes the packet by value, so the caller's copy stays intact for other rows. The rows change
// bytes 0 and 1 for the magic, 4 for the version and 8 for the header length; an offset past the
// end is not checked.
support::Bytes withPreamble(support::Bytes bytes, std::size_t offset, std::uint8_t value) {
  bytes[offset] = value;
  return bytes;
}

// Puts several packets, or parts of them, into one chunk, so that a single delivery has to be cut
// more than once.
support::Bytes join(std::initializer_list<support::Bytes> parts) {
  support::Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Covers from up to but not including to. The end is clamped, so slice(p2, 10, 999) means the rest
// of p2; the start is not, and must lie within the bytes.
support::Bytes slice(const support::Bytes& bytes, std::size_t from, std::size_t to) {
  return support::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

// The codec's own description of the first failure in `bytes`.
std::string failureOf(const support::Bytes& bytes) {
  // Runs the bytes through a buffer of its own, so no hub state is involved. The result is empty
  // when nothing fails.
  KivoScreenStreamBuffer buffer;
  buffer.append(bytes);
  std::string description;
  drainScreenStreamPackets(
      buffer, [](KivoScreenStreamFramePacket&&) {},
      [&](const std::string& text) {
        // A later failure must not overwrite the first one.
        if (description.empty()) description = text;
      });
  return description;
}

// Keeps peer IDs from archiving, so that two objects of one display name share a peer key.
struct UnarchivablePeers {
  // The setting belongs to the class, not to one peer. Clearing it in the destructor keeps it from
  // reaching later tests, even when an ASSERT leaves this one early.
  UnarchivablePeers() { MCPeerID::failArchivingForTesting(true); }
  ~UnarchivablePeers() { MCPeerID::failArchivingForTesting(false); }
};

class TransportReceiveTest : public ::testing::Test {
 public:
  std::shared_ptr<FakeMultipeerPath> mpc = std::make_shared<FakeMultipeerPath>();
  std::shared_ptr<FakeRemotePath> link = std::make_shared<FakeRemotePath>();
  // Declared last because members are initialised in order and the hub needs both paths. The test
  // keeps its own pointers to them to play the peer's side.
  std::shared_ptr<KivoTransport> hub = KivoTransport::create(mpc, link);
};

TEST_F(TransportReceiveTest, RemoteScreenChunksAreCutIntoFramesAndABadHeaderCostsOnlyItsPacket) {
  const MCPeerID peer("Ada's iPad");
  const support::Bytes p1 = packet(1), p2 = packet(2), p3 = packet(3);
  const support::Bytes bad = undecodableHeaderPacket();
  const std::string prefix = "error:Remote screen stream decode failed for Ada's iPad: ";
  // Taken from the codec, so the row checks that the hub passes the description on, not how it is
  // worded. The magic error below is spelled out and does pin the wording.
  const std::string headerError = prefix + failureOf(bad);
  const std::string magicError = prefix + "Invalid screen stream packet magic";

  struct Row {
    const char* name;
    std::vector<support::Bytes> chunks;
    Lines expected;
    // Bytes that must still wait after the last chunk: 30 in the row that cuts the second packet
    // at byte 30, and 0 where everything was either used or dropped.
    std::size_t buffered;
  };
  // In the first row the first chunk ends 20 bytes into p3. Frames 1 and 2 come out at once, the
  // 20 bytes wait, and the second chunk completes frame 3.
  const std::vector<Row> rows = {
      {"two whole packets and half a third, then the rest",
       {join({p1, p2, slice(p3, 0, 20)}), slice(p3, 20, p3.size())},
       {"frame:Ada's iPad:1", "frame:Ada's iPad:2", "frame:Ada's iPad:3"},
       0},
      {"half a packet stays buffered", {join({p1, slice(p2, 0, 30)})}, {"frame:Ada's iPad:1"}, 30},
      {"one byte at a time",
       [&] {
         // One chunk per byte makes the hub take its buffer out and store it again for every byte;
         // the frame can appear only with the last.
         std::vector<support::Bytes> bytes;
         for (std::uint8_t b : p1) bytes.push_back(support::Bytes{b});
         return bytes;
       }(),
       {"frame:Ada's iPad:1"},
       0},
      {"an undecodable header between two good packets",
       {join({p1, bad, p2})},
       {"frame:Ada's iPad:1", headerError, "frame:Ada's iPad:2"},
       0},
      {"after a bad header the next chunk goes on mid-packet",
       {join({p1, bad, slice(p2, 0, 10)}), slice(p2, 10, 999)},
       {"frame:Ada's iPad:1", headerError, "frame:Ada's iPad:2"},
       0},
      {"a bad magic drops the buffer; the next chunk starts afresh",
       {join({withPreamble(p1, 0, 'X'), p2}), p3},
       {magicError, "frame:Ada's iPad:3"},
       0},
      {"a frame before a bad magic is still delivered",
       {join({p1, withPreamble(p2, 1, 'X'), p3})},
       {"frame:Ada's iPad:1", magicError},
       0},
      {"a bad version drops the buffer",
       {join({withPreamble(p1, 4, 2), p2})},
       {prefix + failureOf(withPreamble(p1, 4, 2))},
       0},
      {"a header length over the limit drops the buffer",
       {join({withPreamble(p1, 8, 0xFF), p2})},
       {prefix + failureOf(withPreamble(p1, 8, 0xFF))},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The recorder must come after the new hub, because it attaches to that hub's callbacks.
    hub = KivoTransport::create(mpc = std::make_shared<FakeMultipeerPath>(), link = std::make_shared<FakeRemotePath>());
    HubRecorder seen(*hub);
    for (const auto& chunk : row.chunks) link->receiveStream(chunk, channel, peer);
    EXPECT_EQ(seen.lines, row.expected);
    const std::string key = KivoTransport::peerKey(peer) + "|kivo.screen.stream.v1|remote";
    // The key is expected even with nothing buffered, since the hub stores its buffer again after
    // each chunk.
    EXPECT_EQ(hub->remoteStreamBufferKeys(), Lines{key});
    EXPECT_EQ(hub->remoteStreamBufferedBytes(key), row.buffered);
  }
}

TEST_F(TransportReceiveTest, RemoteChunksOfAnotherStreamAreDropped) {
  platform::log::LogCapture log;
  HubRecorder seen(*hub);
  // The bytes are a whole, valid packet, so only the stream's name can be the reason that no frame
  // comes out.
  link->receiveStream(packet(1), "other.stream", MCPeerID("Ada's iPad"));
  EXPECT_TRUE(seen.lines.empty());
  EXPECT_TRUE(hub->remoteStreamBufferKeys().empty());
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, platform::log::LogLevel::debug);
  EXPECT_EQ(log.entries()[0].category, "wire");
  EXPECT_EQ(log.entries()[0].message, "ignoring remote stream other.stream from Ada's iPad");
}

TEST_F(TransportReceiveTest, AFrameCallbackThatStopsTheHubLeavesNoBufferBehind) {
  const MCPeerID peer("Ada's iPad");
  // Frame 1 is delivered while the 20 bytes of the second packet sit in the hub's local buffer.
  // Storing that buffer without comparing generations would bring them back after stop() had
  // cleared the map.
  hub->onScreenStreamFrame = [this](KivoScreenStreamFramePacket, MCPeerID) { hub->stop(); };
  link->receiveStream(join({packet(1), slice(packet(2), 0, 20)}), channel, peer);
  EXPECT_TRUE(hub->remoteStreamBufferKeys().empty());
}

TEST_F(TransportReceiveTest, UndecodableBytesAreReportedOnceAndGoNoFurther) {
  const MCPeerID peer("Ada's iPhone");
  // The inputs run from no bytes at all to an envelope of a plausible kind with a malformed id, so
  // that decoding fails at different depths.
  const std::string inputs[] = {
      "", "not json", "{}", R"({"kind":"bogus"})", R"({"kind":"intent","id":"nope"})",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    platform::log::LogCapture log;
    HubRecorder seen(*hub);
    std::string description;
    try {
      (void)decodeWire<WireEnvelope>(input);
    } catch (const std::exception& failure) {
      description = failure.what();
    }
    // Guards the comparison below: an input that decoded after all would leave the description
    // empty, and the test would no longer be about failures.
    ASSERT_FALSE(description.empty());

    mpc->receive(support::Bytes::fromString(input), peer);
    // Comparing the whole list also shows that no envelope line followed the error.
    EXPECT_EQ(seen.lines, Lines{"error:Decode failed from Ada's iPhone: " + description});
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "com.velmora.korvane.transport");
    EXPECT_EQ(entries[0].category, "wire");
    EXPECT_EQ(entries[0].level, platform::log::LogLevel::error);
    EXPECT_EQ(entries[0].message, "failed to decode envelope from Ada's iPhone: " + description);
  }
}

TEST_F(TransportReceiveTest, EnvelopesGoToOneCallbackWithTheirPath) {
  const MCPeerID peer("Ada's iPhone");
  const WireEnvelope envelope = WireEnvelope::event(Event{Event::Ack{support::Uuid::random()}}, support::Uuid::random(),
                                                    std::nullopt, kivo::testing::kFrameTime);
  // The same bytes go in through both paths, so the path is the only thing that can differ between
  // the recorded lines.
  const support::Bytes bytes = support::Bytes::fromString(encodeWire(envelope));

  {
    HubRecorder seen(*hub, /*withTransport=*/true);
    mpc->receive(bytes, peer);
    link->receive(bytes, peer);
    EXPECT_EQ(seen.lines, (Lines{"envelope:event:Ada's iPhone:local", "envelope:event:Ada's iPhone:remote"}));
    ASSERT_EQ(seen.envelopes.size(), 2u);
    EXPECT_EQ(seen.envelopes[0], envelope);
  }
  {
    // The hub prefers this callback whenever it is set, so it has to be cleared before the plain
    // one is called. The plain one gets no path, which the recorder shows as "-".
    hub->onReceiveEnvelopeWithTransport = nullptr;
    HubRecorder seen(*hub, /*withTransport=*/false);
    link->receive(bytes, peer);
    EXPECT_EQ(seen.lines, Lines{"envelope:event:Ada's iPhone:-"});
  }
  hub->onReceiveEnvelope = nullptr;
  // With both receivers gone, a well-formed envelope must vanish without being reported as an
  // error.
  hub->onError = [](std::string text) { ADD_FAILURE() << text; };
  mpc->receive(bytes, peer);  // dropped silently
}

TEST_F(TransportReceiveTest, PeerStatesKeepOneEntryPerPeerAndFindReplacements) {
  // Has to stay in force while the rows run; with keys of their own, first and second would not
  // count as one peer, and the replacement rows would find none.
  UnarchivablePeers sameKeys;
  const MCPeerID first("Ada's iPhone");
  const MCPeerID second("Ada's iPhone");  // the same peer, connected again as a new object
  const MCPeerID other("Bo's iPhone");

  struct Row {
    const char* name;
    // Gets the fixture as an argument because the rows are built before the loop swaps in new
    // paths: t.mpc and t.link are looked up when the row is played.
    std::function<void(TransportReceiveTest&)> play;
    Lines expected;
    std::vector<std::string> connected;  // the hub's connectedPeers afterwards, by name
  };
  const std::vector<Row> rows = {
      {"connected, then connecting leaves the list alone",
       [&](TransportReceiveTest& t) {
         t.mpc->connect(first);
         t.mpc->report(other, MCSessionState::connecting);
       },
       {"update:connected:Ada's iPhone:local", "update:connecting:Bo's iPhone:local"},
       {"Ada's iPhone"}},
      {"a new object replaces the old, whose departure then says connected",
       [&](TransportReceiveTest& t) {
         // Connecting second takes the place of first in the list. When first leaves, second is
         // found under the same key and the multipeer path still holds it, so the third update
         // says connected and local.
         t.mpc->connect(first);
         t.mpc->connect(second);
         t.mpc->disconnect(first);
       },
       {"update:connected:Ada's iPhone:local", "update:connected:Ada's iPhone:local",
        "update:connected:Ada's iPhone:local"},
       {"Ada's iPhone"}},
      {"a replacement held only by the link is reported remote",
       [&](TransportReceiveTest& t) {
         // After the departure the multipeer path holds no object with this key, so the update
         // names the remote path although the local one reported the change.
         t.mpc->connect(first);
         t.link->connect(second);
         t.mpc->disconnect(first);
       },
       {"update:connected:Ada's iPhone:local", "update:connected:Ada's iPhone:remote",
        "update:connected:Ada's iPhone:remote"},
       {"Ada's iPhone"}},
      {"leaving without a replacement says disconnected on the reporting path",
       [&](TransportReceiveTest& t) {
         // Bo is still connected but has another key, so he is no replacement and the departure is
         // reported as such.
         t.link->connect(first);
         t.mpc->connect(other);
         t.link->disconnect(first);
       },
       {"update:connected:Ada's iPhone:remote", "update:connected:Bo's iPhone:local",
        "update:disconnected:Ada's iPhone:remote"},
       {"Bo's iPhone"}},
      {"a state the hub does not know changes nothing",
       [&](TransportReceiveTest& t) {
         // Connecting first puts a peer in the list, so the row can show that the unknown state
         // does not remove it.
         t.mpc->connect(first);
         t.mpc->report(first, MCSessionState{7});
       },
       {"update:connected:Ada's iPhone:local", "error:Unknown connection state for Ada's iPhone"},
       {"Ada's iPhone"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hub = KivoTransport::create(mpc = std::make_shared<FakeMultipeerPath>(), link = std::make_shared<FakeRemotePath>());
    HubRecorder seen(*hub);
    // The owner sees the new list from inside its callback.
    std::vector<std::size_t> countsSeen;
    // The recorder's callback is copied into inner before the assignment replaces it, so each
    // update is counted here and still recorded as a line.
    hub->onConnectionUpdate = [&, inner = hub->onConnectionUpdate](KivoConnectionUpdate update) {
      countsSeen.push_back(hub->connectedPeers().size());
      inner(update);
    };
    row.play(*this);
    EXPECT_EQ(seen.lines, row.expected);
    std::vector<std::string> connected;
    for (const MCPeerID& peer : hub->connectedPeers()) connected.push_back(peer.displayName());
    EXPECT_EQ(connected, row.connected);
    ASSERT_FALSE(countsSeen.empty());
    // Equal counts show that the hub had finished changing its list before it called the owner.
    EXPECT_EQ(countsSeen.back(), hub->connectedPeers().size());
  }
}

TEST_F(TransportReceiveTest, DiscoveredHostsAndPathErrorsArePassedOn) {
  HubRecorder seen(*hub);
  mpc->discover({MCPeerID("Studio"), MCPeerID("Laptop")});
  ASSERT_EQ(hub->discoveredPeers().size(), 2u);
  EXPECT_EQ(hub->discoveredPeers()[1].displayName(), "Laptop");
  // Calls the handlers that the hub installed on its paths. The texts must come through unchanged,
  // with nothing added to tell which path failed.
  mpc->onError("Client browser is not running");
  link->onError("Remote peer is not connected");
  EXPECT_EQ(seen.lines, (Lines{"discovered:Studio,Laptop", "error:Client browser is not running",
                               "error:Remote peer is not connected"}));
}

// Adds real bound streams to the fixture. What a test writes at one end is read by a receiver of
// the hub, so the results come later and are awaited with pumpUntil.
class TransportStreamTest : public TransportReceiveTest {
 public:
  // A stream the peer writes into, handed to the hub as the session would; `reader` is set to
  // the reading end, which only the hub's receiver then holds.
  std::shared_ptr<platform::stream::OutputStream> offer(
      const MCPeerID& peer, const std::string& name, std::weak_ptr<platform::stream::InputStream>* reader = nullptr) {
    auto pair = platform::stream::makeBoundStreamPair();
    pair.output->open();
    // Has to come before the move below, which leaves the pair's input empty. As the pair then
    // keeps no reference, the weak pointer can expire once the receiver lets go of the stream.
    if (reader) *reader = pair.input;
    mpc->onStream(std::move(pair.input), name, peer);
    return pair.output;
  }
  static void write(platform::stream::OutputStream& stream, const support::Bytes& bytes) {
    // A short write is reported here, rather than showing up later as a frame that never arrives.
    ASSERT_EQ(stream.write(bytes.data(), bytes.size()), static_cast<std::ptrdiff_t>(bytes.size()));
  }
};

TEST_F(TransportStreamTest, AStreamOfAnotherNameIsClosedAtOnce) {
  platform::log::LogCapture log;
  auto pair = platform::stream::makeBoundStreamPair();
  // The input is passed as a copy of the pointer, so the test can still read its status after the
  // hub has closed it.
  mpc->onStream(pair.input, "kivo.other", MCPeerID("Ada's iPhone"));
  EXPECT_EQ(pair.input->status(), platform::stream::StreamStatus::closed);
  EXPECT_TRUE(hub->activeStreamReceiverKeys().empty());
  EXPECT_EQ(log.messages(), Lines{"ignoring stream kivo.other from Ada's iPhone"});
}

// A peer chooses its name, its streams' names and what it sends: each reaches the log escaped,
// in the lines' fixed formats.
TEST_F(TransportStreamTest, APeersTextsAreLoggedEscaped) {
  // Matches the escaped form below piece by piece: a text direction override, a line separator, a
  // next-line character and an escape character become code points, "[2J" stays as it is, and the
  // backslash is doubled so that it cannot pass for the start of an escape.
  const std::string hostile = "\xE2\x80\xAE\xE2\x80\xA8\xC2\x85\x1B[2J\\";
  const std::string shown = "\\u{202E}\\u{2028}\\u{0085}\\u{001B}[2J\\\\";
  const MCPeerID peer("Ada" + hostile);
  // Puts the same text into the envelope's bytes, so that a failure that quotes its input has
  // something to escape.
  const std::string input = R"({"kind":")" + hostile + R"("})";
  std::string description;
  try {
    (void)decodeWire<WireEnvelope>(input);
  } catch (const std::exception& failure) {
    description = failure.what();
  }
  ASSERT_FALSE(description.empty());
  platform::log::LogCapture log;
  HubRecorder seen(*hub);
  auto pair = platform::stream::makeBoundStreamPair();
  mpc->onStream(pair.input, "kivo.other" + hostile, peer);
  link->receiveStream(packet(1), "other" + hostile, peer);
  mpc->receive(support::Bytes::fromString(input), peer);
  EXPECT_EQ(log.messages(),
            (Lines{
                "ignoring stream kivo.other" + shown + " from Ada" + shown,
                "ignoring remote stream other" + shown + " from Ada" + shown,
                "failed to decode envelope from Ada" + shown + ": " + support::text::escapedPeerText(description),
            }));
  // Only the failed envelope reaches the owner; the two ignored streams are merely logged.
  EXPECT_EQ(seen.lines,
            Lines{"error:Decode failed from Ada" + shown + ": " + support::text::escapedPeerText(description)});
  // Standard error shows them as escaped once: escaping them again would double each backslash.
  for (const platform::log::LogEntry& entry : log.entries()) {
    const std::string line = platform::log::standardErrorLine(entry, "prog", "now");
    EXPECT_TRUE(line.ends_with("] " + entry.message)) << line;
  }
}

TEST_F(TransportStreamTest, FramesArriveOnTheMainQueueAndAnOlderStreamsEndKeepsTheNewer) {
  const MCPeerID peer("Ada's iPhone");
  const std::string key = KivoTransport::peerKey(peer) + "|" + channel;
  HubRecorder seen(*hub);

  std::weak_ptr<platform::stream::InputStream> firstReader;
  auto first = offer(peer, channel, &firstReader);
  write(*first, packet(1));
  // Waiting here fixes the order of the lines, since frames from two streams could otherwise
  // arrive either way round.
  ASSERT_TRUE(testing::pumpUntil([&] { return seen.lines.size() == 1; }));
  // The same peer and name give the same key, so this receiver takes the first one's place in the
  // hub's maps under a new token.
  auto second = offer(peer, channel);
  write(*second, join({packet(2), undecodableHeaderPacket(), packet(3)}));
  // Two frames and one error take the count from 1 to 4: on this path too, a bad header costs only
  // its own packet.
  ASSERT_TRUE(testing::pumpUntil([&] { return seen.lines.size() == 4; }));
  EXPECT_EQ(seen.lines[0], "frame:Ada's iPhone:1");
  EXPECT_EQ(seen.lines[1], "frame:Ada's iPhone:2");
  EXPECT_TRUE(seen.lines[2].starts_with("error:Screen stream decode failed for Ada's iPhone: "));
  EXPECT_EQ(seen.lines[3], "frame:Ada's iPhone:3");

  // The first stream still runs and still delivers.
  write(*first, packet(4));
  ASSERT_TRUE(testing::pumpUntil([&] { return seen.lines.size() == 5; }));
  // Once the first receiver is gone its end has been posted; running the queue delivers it.
  first->close();
  ASSERT_TRUE(testing::pumpUntil([&] { return firstReader.expired(); }));
  testing::drainMain();
  // The end of the first stream carried the older token, so the entry that now belongs to the
  // second must still be there.
  EXPECT_EQ(hub->activeStreamReceiverKeys(), Lines{key});

  // This end carries the current token and therefore does remove the key.
  second->close();
  ASSERT_TRUE(testing::pumpUntil([&] { return hub->activeStreamReceiverKeys().empty(); }));
}

TEST_F(TransportStreamTest, APeerThatLeavesLosesItsStreamsOnBothPaths) {
  const MCPeerID peer("Ada's iPhone");
  const MCPeerID stays("Bo's iPhone");
  mpc->connect(peer);
  link->connect(stays);
  auto stream = offer(peer, channel);
  auto other = offer(stays, channel);
  // Ten bytes are less than a packet's preamble, so each peer is left with a remote buffer that
  // has something waiting in it.
  link->receiveStream(slice(packet(1), 0, 10), channel, peer);
  link->receiveStream(slice(packet(1), 0, 10), channel, stays);
  ASSERT_EQ(hub->activeStreamReceiverKeys().size(), 2u);
  ASSERT_EQ(hub->remoteStreamBufferKeys().size(), 2u);

  // The peer was connected on the local path only, yet its remote buffer has to go as well, since
  // both kinds of key start with the peer key.
  mpc->disconnect(peer);
  const std::string staysKey = KivoTransport::peerKey(stays) + "|" + channel;
  EXPECT_EQ(hub->activeStreamReceiverKeys(), Lines{staysKey});
  EXPECT_EQ(hub->remoteStreamBufferKeys(), Lines{staysKey + "|remote"});

  // The departed peer's entry is gone already, so its end finds no token and changes nothing;
  // closing the other stream removes the last key.
  stream->close();
  other->close();
  ASSERT_TRUE(testing::pumpUntil([&] { return hub->activeStreamReceiverKeys().empty(); }));
}

}  // namespace
}  // namespace kivo::transport
