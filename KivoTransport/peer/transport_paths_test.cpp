/*
 * Joins two hubs in one process through real socket links on loopback and checks that an intent,
 * an event, a screen frame and a disconnection each cross. The test pumps until a recorder holds
 * the expected line, because delivery is asynchronous. Its steps build on each other: the port,
 * the connected peer and the correlation id are reused further down.
 */
#include "KivoTransport/peer/transport_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "KivoProtocol/screen/testing/screen_test_support.h"
#include "KivoTransport/peer/mpc_session_test_support.h"
#include "KivoTransport/peer/transport_hub.h"
#include "KivoTransport/peer/transport_hub_test_support.h"

namespace kivo::transport {
namespace {

using platform::multipeer::MCPeerID;

constexpr std::string_view token = "correct-horse-battery-staple-42";

// A hub whose remote path is a real link on loopback (its multipeer path a fake).
struct RemoteSide {
  RemoteSide()
      : link(KivoRemoteSocketLink::create(5.0, 16, 8, KivoRemoteSocketLink::Options{"127.0.0.1", std::nullopt})),
        hub(KivoTransport::create(std::make_shared<testing::FakeMultipeerPath>(), remotePath(link))),
        seen(*hub) {}
  // The recorder's callbacks point into this object, so the hub goes first. The empty block then
  // waits its turn on the link's queue, and draining main runs what was posted there while the
  // members still exist.
  ~RemoteSide() {
    hub.reset();
    link->queue().sync([] {});
    testing::drainMain();
  }
  // Searches the whole history for an exact match, so a wait proves something new only if its line
  // was not recorded earlier.
  bool saw(const std::string& line) const {
    return std::find(seen.lines.begin(), seen.lines.end(), line) != seen.lines.end();
  }

  // Declaration order matters: the hub is built from the link, and the recorder from the hub.
  std::shared_ptr<KivoRemoteSocketLink> link;
  std::shared_ptr<KivoTransport> hub;
  testing::HubRecorder seen;
};

TEST(TransportOverTheRemoteLink, MessagesFramesAndTheEndTravelBothWays) {
  // Outlives the sides: stopping the host at the end reports its listener once more.
  bool listening = false;
  RemoteSide host, client;
  host.hub->setOnRemoteListenerStateChange([&](bool ready) { listening = ready; });
  // Port 0 lets the system pick a free port, so the real number is read only after the listener
  // reports ready.
  host.hub->startRemoteHost("Mac", 0, token);
  ASSERT_TRUE(testing::pumpUntil([&] { return listening; }));
  const std::uint16_t port = host.link->boundPort().value_or(0);
  ASSERT_NE(port, 0);

  client.hub->connectRemote("127.0.0.1", port, "Ada's iPhone", token);
  // Each side reports the connection separately, so both lines are awaited before either hub
  // sends.
  ASSERT_TRUE(testing::pumpUntil(
      [&] { return client.saw("update:connected:Mac:remote") && host.saw("update:connected:Ada's iPhone:remote"); }));
  ASSERT_EQ(host.hub->connectedPeers().size(), 1u);
  const MCPeerID phone = host.hub->connectedPeers()[0];

  client.hub->sendIntent(Intent{Intent::ChatSend{"hello"}});
  ASSERT_TRUE(testing::pumpUntil([&] { return host.saw("envelope:intent:Ada's iPhone:remote"); }));

  const support::Uuid correlation = support::Uuid::random();
  host.hub->sendEvent(Event{Event::Ack{correlation}}, support::Uuid::random(), correlation,
                      std::vector<MCPeerID>{phone});
  ASSERT_TRUE(testing::pumpUntil([&] { return client.saw("envelope:event:Mac:remote"); }));
  EXPECT_EQ(client.seen.envelopes.back().correlationId(), correlation);

  const auto stream = host.hub->openStream(std::string(KivoScreenStreamCodec::channelName), phone);
  // The 5 is the sequence number that comes back in "frame:Mac:5". The recorder's line leaves out
  // the three payload bytes, so they are not compared.
  KivoScreenStreamCodec::appendPacketData({kivo::testing::minimalHeader(5), support::Bytes{1, 2, 3}}, *stream);
  ASSERT_TRUE(testing::pumpUntil([&] { return client.saw("frame:Mac:5"); }));
  stream->close();

  client.hub->stop();
  ASSERT_TRUE(testing::pumpUntil([&] { return host.saw("update:disconnected:Ada's iPhone:remote"); }));
  EXPECT_TRUE(host.hub->connectedPeers().empty());
  // Nobody is left to send to.
  EXPECT_THROW(host.hub->sendEvent(Event{Event::Ack{correlation}}, support::Uuid::random(), std::nullopt,
                                   std::vector<MCPeerID>{phone}),
               KivoTransportError);
}

}  // namespace
}  // namespace kivo::transport
