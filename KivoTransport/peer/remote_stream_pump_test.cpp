/*
 * Runs stream pumps over a real loopback link between a host and a client, and checks what
 * arrives, how it is cut and when pumps go away. The fixture connects both sides first; the
 * transfer tests then write into a stream on one side and read the other side's recorder. Pumps
 * work on threads of their own, so their number and failing writes are polled up to a deadline.
 */
#include "KivoTransport/peer/remote_stream_pump.h"

#include <gtest/gtest.h>

#include <vector>

#include "KivoTransport/peer/remote_link_test_support.h"
#include "KivoTransport/peer/remote_socket_link.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;
using platform::multipeer::MCPeerID;
using platform::stream::OutputStream;

constexpr std::string_view token = "correct-horse-battery-staple-42";
constexpr const char* screenStream = "kivo.screen.stream.v1";

// One end of a link. The handshake bound is one a sanitized build on a loaded machine meets:
// these tests are about streams, the bound has tests of its own.
struct Side {
  Side()
      : callbacks(platform::dispatch::makeSerialQueue("test.pump.callbacks")),
        link(KivoRemoteSocketLink::create(120.0, 16, 8, KivoRemoteSocketLink::Options{"127.0.0.1", callbacks})),
        events(*link) {}
  // Stops the link, then drains its queue and the callback queue in that order, so work still
  // queued on either runs while the recorder exists.
  ~Side() {
    link->stop();
    link->queue().sync([] {});
    callbacks.sync([] {});
  }
  // Declared before the link, whose construction uses it; members are built in this order whatever
  // the initializer list says.
  platform::dispatch::Queue callbacks;
  std::shared_ptr<KivoRemoteSocketLink> link;
  testing::LinkRecorder events;
};

class RemoteStreamPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so the client can dial only after the listener
    // event, when the bound port is known.
    host.link->startHost("Mac", 0, token);
    ASSERT_EQ(host.events.next(), "listener:yes");
    client.link->connect("127.0.0.1", host.link->boundPort().value_or(0), "iPhone", token);
    ASSERT_EQ(client.events.next(), "peer:Mac:connected");
    ASSERT_EQ(host.events.next(), "peer:iPhone:connected");
    iPhone = host.link->connectedPeers().at(0);
  }

  // Writes all of `bytes`, waiting while the pair is full; false if a write fails or 60 s pass.
  static bool writeAll(OutputStream& output, const std::string& bytes) {
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      const auto n = output.write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + sent, bytes.size() - sent);
      if (n < 0) return false;
      sent += static_cast<std::size_t>(n);
      if (n == 0) std::this_thread::sleep_for(1ms);
    }
    return sent == bytes.size();
  }

  bool pumpCountBecomes(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (host.link->streamPumpCount() == count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Writes single bytes until one fails; false if none fails within 5 s.
  static bool writesFail(OutputStream& output) {
    const std::uint8_t byte = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      // A result of 0 only means a full pair, so just a negative one counts as the failure.
      if (output.write(&byte, 1) < 0) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  Side host;
  Side client;
  std::optional<MCPeerID> iPhone;
};

TEST_F(RemoteStreamPumpTest, CarriesBytesInOrderInBoundedChunks) {
  std::string bytes(200'000, '\0');
  // The first term repeats every 256 bytes, which divides 65,536, so full chunks would look alike;
  // adding i / 977 shifts the pattern and makes swapped chunks show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
  auto output = host.link->openStream(screenStream, *iPhone);
  ASSERT_EQ(output->status(), platform::stream::StreamStatus::open);
  ASSERT_TRUE(writeAll(*output, bytes));
  output->close();
  ASSERT_TRUE(client.events.waitForStreamBytes(bytes.size()));
  EXPECT_TRUE(client.events.streamBytes() == bytes);
  // 200,000 bytes exceed three full chunks (196,608), so at least four must arrive.
  for (std::size_t size : client.events.chunkSizes()) {
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, 65'536u);
  }
  EXPECT_EQ(client.events.next().rfind("stream:Mac:kivo.screen.stream.v1:", 0), 0u);
  // The writer closed and every byte went out: the pump ends and leaves the table.
  EXPECT_TRUE(pumpCountBecomes(0));
}

TEST_F(RemoteStreamPumpTest, NoRemoteConnectionForThePeer) {
  try {
    (void)host.link->openStream(screenStream, MCPeerID("Local only"));
    FAIL() << "opened";
  } catch (const support::DomainError& error) {
    EXPECT_EQ(error.domain(), "KivoTransport");
    EXPECT_EQ(error.code(), 40);
    EXPECT_EQ(error.sentence(), "Remote peer is not connected");
  }
}

// Pumps are not keyed by name alone: the second open neither replaces the first nor fails.
TEST_F(RemoteStreamPumpTest, TheSameNameTwiceGivesTwoPumpsAndStoppingClosesThem) {
  auto first = host.link->openStream(screenStream, *iPhone);
  auto second = host.link->openStream(screenStream, *iPhone);
  EXPECT_TRUE(pumpCountBecomes(2));
  host.link->stopHost();
  EXPECT_TRUE(pumpCountBecomes(0));
  EXPECT_TRUE(writesFail(*first));
  EXPECT_TRUE(writesFail(*second));
}

TEST_F(RemoteStreamPumpTest, ClosingTheConnectionClosesItsPumps) {
  auto output = host.link->openStream(screenStream, *iPhone);
  EXPECT_TRUE(pumpCountBecomes(1));
  // The far side stops here, so the host must notice the loss and end the pump without a call of
  // its own.
  client.link->stop();
  EXPECT_EQ(host.events.next(), "peer:iPhone:notConnected");
  EXPECT_TRUE(pumpCountBecomes(0));
  EXPECT_TRUE(writesFail(*output));
}

TEST_F(RemoteStreamPumpTest, StreamsFromTheDiallingSideToo) {
  const std::vector<MCPeerID> peers = client.link->connectedPeers();
  ASSERT_EQ(peers.size(), 1u);
  auto output = client.link->openStream("notes", peers.front());
  ASSERT_TRUE(writeAll(*output, "hello"));
  output->close();
  ASSERT_TRUE(host.events.waitForStreamBytes(5, 60s));
  EXPECT_EQ(host.events.streamBytes(), "hello");
  // However the pump cut the bytes, every line is one of this stream's.
  for (std::size_t size : host.events.chunkSizes()) {
    // If `hello` came as 2 and 3 bytes, two events ending in 2 and 3 are expected, in that order.
    EXPECT_EQ(host.events.next(), "stream:iPhone:notes:" + std::to_string(size));
  }
}

}  // namespace
}  // namespace kivo::transport
