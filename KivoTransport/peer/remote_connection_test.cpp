/*
 * Connects a RemoteConnection over loopback to a scripted peer and checks sealing, sequence rules
 * and the behaviour without a key. The tests call the connection directly and never arm its read
 * loop, so received boxes are handed to openSealed by hand. What the connection sends is read, or
 * its closing noticed, at the peer's end.
 */
#include "KivoTransport/peer/remote_connection.h"

#include <gtest/gtest.h>

#include "KivoTransport/peer/remote_link_test_support.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view token = "correct-horse-battery-staple-42";

// A RemoteConnection dialled to a scripted peer over loopback.
struct DialledConnection {
  DialledConnection() {
    auto tcp = platform::net::TcpConnection::dial("127.0.0.1", listener.port());
    connection = std::make_shared<RemoteConnection>(tcp, false);
    tcp->start(queue);
    auto accepted = listener.accept();
    // A failed accept leaves the peer empty, so tests that use it assert its presence first.
    if (accepted) peer.emplace(std::move(*accepted));
  }
  ~DialledConnection() {
    connection->connection->cancel();
    // The queue is serial, so this empty task returns only after the handlers queued before it
    // have run, while the members still exist.
    queue.sync([] {});
  }

  platform::crypto::SecretBytes key() const {
    // The inputs are fixed, so each call derives the same key and both ends can be given their own
    // copy.
    return RemoteCrypto::deriveSessionKey(token, support::Bytes(32, 1), support::Bytes(32, 2));
  }

  // An opened box and an exception of another type both give nothing, so an empty result does not
  // prove success.
  std::optional<support::DomainError> openFailure(const RemoteSealed& sealed) {
    try {
      (void)connection->openSealed(sealed.sequence, sealed.payload);
    } catch (const support::DomainError& error) {
      return error;
    } catch (...) {}
    return std::nullopt;
  }

  platform::dispatch::Queue queue = platform::dispatch::makeSerialQueue("test.remote.connection");
  testing::RawListener listener;
  std::shared_ptr<RemoteConnection> connection;
  std::optional<testing::RawPeer> peer;
};

TEST(RemoteConnection, ASealedBoxOpensAtThePeerAndNotBackAtItsConnection) {
  DialledConnection c;
  ASSERT_TRUE(c.peer.has_value());
  c.connection->installSessionKey(c.key());
  const RemotePayload payload = RemoteEnvelopePayload{support::Bytes::fromString(R"({"kind":"event"})")};
  c.connection->sendSealed(payload);
  const auto packet = c.peer->readPacket();
  ASSERT_TRUE(packet.has_value() && std::holds_alternative<RemoteSealed>(*packet));
  const auto& sealed = std::get<RemoteSealed>(*packet);
  EXPECT_EQ(sealed.sequence, 1u);
  EXPECT_EQ(decodeRemotePayload(RemoteCrypto::open(sealed.payload, 1, c.key()).view()), payload);
  // Sequence 1 is a valid first number to receive, as the next test shows, yet the connection
  // refuses the box it sealed itself.
  const auto refused = c.openFailure(sealed);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->domain(), "KivoTransport");
  EXPECT_EQ(refused->code(), 52);
  EXPECT_EQ(c.connection->receiveSequence(), 0u);
}

TEST(RemoteConnection, SequencesAreCheckedAndKeptOnRefusal) {
  DialledConnection c;
  c.connection->installSessionKey(c.key());
  RemoteSealedChannel peerChannel;
  peerChannel.installSessionKey(c.key());
  const auto first = peerChannel.seal(RemoteEnvelopePayload{support::Bytes{1}});
  const auto second = peerChannel.seal(RemoteEnvelopePayload{support::Bytes{2}});
  ASSERT_TRUE(first && second);
  // The refusal leaves the count at 0, which is why sequence 1 is still accepted just after it.
  EXPECT_EQ(c.openFailure(*second)->code(), 52);  // sequence 2 before 1
  EXPECT_EQ(c.connection->receiveSequence(), 0u);
  EXPECT_EQ(c.connection->openSealed(first->sequence, first->payload),
            RemotePayload(RemoteEnvelopePayload{support::Bytes{1}}));
  EXPECT_EQ(c.openFailure(*first)->code(), 52);  // the same frame again
  EXPECT_EQ(c.connection->receiveSequence(), 1u);
  // A new key starts both counters again.
  c.connection->installSessionKey(c.key());
  // The count falls from 1 to 0 although the key bytes are the same: installing resets it, not a
  // change of key.
  EXPECT_EQ(c.connection->receiveSequence(), 0u);
}

TEST(RemoteConnection, SendingSealedWithoutAKeyCancels) {
  DialledConnection c;
  ASSERT_TRUE(c.peer.has_value());
  EXPECT_FALSE(c.connection->hasSessionKey());
  // With no key the channel yields no frame, so the only thing the peer notices is the connection
  // closing.
  c.connection->sendSealed(RemoteEnvelopePayload{support::Bytes{1}});
  EXPECT_TRUE(c.peer->closedWithin(2000ms));
  // Opening without a key fails with the same code as a sequence out of order.
  EXPECT_EQ(c.openFailure(RemoteSealed{1, support::Bytes(40, 0)})->code(), 52);
}

}  // namespace
}  // namespace kivo::transport
