#include "KivoTransport/peer/remote_socket_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "KivoTransport/peer/remote_link_test_support.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;
using platform::multipeer::MCPeerID;
using testing::LinkRecorder;
using testing::RawListener;
using testing::RawPeer;

constexpr std::string_view token = "correct-horse-battery-staple-42";
constexpr std::string_view otherToken = "correct-horse-battery-staple-43";

struct Side {
  explicit Side(double timeout = 5.0, int pending = 16, int authenticated = 8)
      : callbacks(platform::dispatch::makeSerialQueue("test.remote.callbacks")),
        link(KivoRemoteSocketLink::create(timeout, pending, authenticated,
                                          KivoRemoteSocketLink::Options{"127.0.0.1", callbacks})),
        events(*link) {}
  ~Side() {
    link->stop();
    link->queue().sync([] {});
    callbacks.sync([] {});
  }
  platform::dispatch::Queue callbacks;
  std::shared_ptr<KivoRemoteSocketLink> link;
  LinkRecorder events;
};

// A host listening on a free loopback port.
struct HostSide : Side {
  explicit HostSide(double timeout = 5.0, int pending = 16, int authenticated = 8)
      : Side(timeout, pending, authenticated) {
    link->startHost("Mac", 0, token);
    EXPECT_EQ(events.next(), "listener:yes");
    port = link->boundPort().value_or(0);
    EXPECT_NE(port, 0);
  }
  std::uint16_t port = 0;
};

// A host and a client, authenticated to each other.
struct LinkedPair {
  LinkedPair() {
    client.link->connect("127.0.0.1", host.port, "iPhone", token);
    EXPECT_EQ(client.events.next(), "peer:Mac:connected");
    EXPECT_EQ(host.events.next(), "peer:iPhone:connected");
  }
  HostSide host;
  Side client;
};

TEST(RemoteSocketLink, HandshakeThenEnvelopesBothWays) {
  LinkedPair pair;
  const auto hostPeers = pair.host.link->connectedPeers();
  ASSERT_EQ(hostPeers.size(), 1u);
  EXPECT_EQ(hostPeers[0].displayName(), "iPhone");
  const auto clientPeers = pair.client.link->connectedPeers();
  ASSERT_EQ(clientPeers.size(), 1u);
  EXPECT_TRUE(pair.client.link->hasConnection(MCPeerID("Mac")));
  EXPECT_FALSE(pair.client.link->hasConnection(MCPeerID("Other")));

  pair.client.link->send(support::Bytes::fromString(R"({"intent":1})"));
  EXPECT_EQ(pair.host.events.next(), R"(data:iPhone:{"intent":1})");
  pair.host.link->send(support::Bytes::fromString("event-1"), std::vector<MCPeerID>{MCPeerID("iPhone")});
  pair.host.link->send(support::Bytes::fromString("event-2"));
  EXPECT_EQ(pair.client.events.next(), "data:Mac:event-1");
  EXPECT_EQ(pair.client.events.next(), "data:Mac:event-2");
  // A list naming only a peer that is not remote reaches nobody.
  pair.host.link->send(support::Bytes::fromString("nobody"), std::vector<MCPeerID>{MCPeerID("Local only")});
  pair.host.link->send(support::Bytes::fromString("nobody"), std::vector<MCPeerID>{});
  pair.host.link->send(support::Bytes::fromString("event-3"));
  EXPECT_EQ(pair.client.events.next(), "data:Mac:event-3");
}

TEST(RemoteSocketLink, StartHostArgumentChecks) {
  Side host;
  // 23 characters inside spaces: refused at once, and "off" since no listener runs.
  std::vector<std::string> direct;
  host.link->onError = [&](std::string text) { direct.push_back(text); };
  host.link->startHost("Mac", 0, "  " + std::string(23, 'x') + " \n");
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0], "Remote access token is missing or too short.");
  EXPECT_EQ(host.events.next(), "listener:no");
  host.link->startHost("Mac", 0, "  " + std::string(24, 'x') + " \n");
  EXPECT_EQ(host.events.next(), "listener:yes");
  // With a listener running, a refused start leaves it and reports nothing about it.
  host.link->startHost("Mac", 0, "short");
  EXPECT_EQ(direct.size(), 2u);
  EXPECT_EQ(host.events.next(300ms), "");
  EXPECT_TRUE(host.link->boundPort().has_value());
}

TEST(RemoteSocketLink, APortInUseCannotStart) {
  HostSide first;
  Side second;
  second.link->startHost("Mac", first.port, token);
  EXPECT_EQ(second.events.next(), "error:Remote listener could not start: Address already in use");
  EXPECT_EQ(second.events.next(), "listener:no");
}

TEST(RemoteSocketLink, RestartingTheHost) {
  LinkedPair pair;
  // Same port (as asked: 0), same token: only the display name changes.
  pair.host.link->startHost("Mac two", 0, token);
  EXPECT_EQ(pair.host.events.next(300ms), "");
  // Another token closes every host-side connection; the listener stays without a report.
  pair.host.link->startHost("Mac", 0, otherToken);
  EXPECT_EQ(pair.host.events.next(), "peer:iPhone:notConnected");
  EXPECT_EQ(pair.client.events.next(), "peer:Mac:notConnected");
  EXPECT_EQ(pair.host.events.next(300ms), "");
  EXPECT_TRUE(pair.host.link->connectedPeers().empty());
  EXPECT_TRUE(pair.host.link->boundPort().has_value());
  pair.host.link->stopHost();
  EXPECT_EQ(pair.host.events.next(), "listener:no");
  EXPECT_FALSE(pair.host.link->boundPort().has_value());
}

TEST(RemoteSocketLink, ANewPortStopsTheOldListenerFirst) {
  HostSide host;
  std::uint16_t freePort = 0;
  {
    RawListener probe;
    freePort = probe.port();
  }
  host.link->startHost("Mac", freePort, token);
  EXPECT_EQ(host.events.next(), "listener:no");
  EXPECT_EQ(host.events.next(), "listener:yes");
  EXPECT_EQ(host.link->boundPort(), freePort);
}

TEST(RemoteSocketLink, ConnectArgumentErrorsAreDirect) {
  Side client;
  std::vector<std::string> direct;
  client.link->onError = [&](std::string text) { direct.push_back(text); };
  client.link->connect(" \n", 4000, "iPhone", token);
  client.link->connect("127.0.0.1", 4000, "iPhone", std::string(23, 'x'));
  client.link->connect("127.0.0.1", 0, "iPhone", token);
  EXPECT_EQ(direct, (std::vector<std::string>{
                        "Remote endpoint host is missing.",
                        "Remote access token is missing. Pair locally once before using cellular remote access.",
                        "Remote endpoint port is invalid.",
                    }));
}

TEST(RemoteSocketLink, AWrongTokenFailsOnTheClientOnly) {
  HostSide host;
  Side client;
  client.link->connect("127.0.0.1", host.port, "iPhone", otherToken);
  EXPECT_EQ(client.events.next(), "error:Remote host authentication failed.");
  EXPECT_EQ(host.events.next(500ms), "");
  EXPECT_TRUE(host.link->connectedPeers().empty());
  EXPECT_TRUE(client.link->connectedPeers().empty());
}

TEST(RemoteSocketLink, SilentAndRefusedPeersEndAtTheHandshakeTimeout) {
  HostSide host(0.3);
  RawPeer silent = RawPeer::dial(host.port);
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.closedWithin(3000ms));
  EXPECT_EQ(host.events.next(200ms), "");

  // A dial that is refused waits until its timer ends it, with no message and no peer.
  Side client(0.3);
  std::uint16_t closedPort = 0;
  {
    RawListener gone;
    closedPort = gone.port();
  }
  client.link->connect("127.0.0.1", closedPort, "iPhone", token);
  EXPECT_EQ(client.events.next(1000ms), "");
}

TEST(RemoteSocketLink, PendingAndAuthenticatedLimits) {
  HostSide host(5.0, 2, 1);
  RawPeer first = RawPeer::dial(host.port);
  RawPeer second = RawPeer::dial(host.port);
  RawPeer third = RawPeer::dial(host.port);
  // Over the pending bound: the oldest pending connection gives way to the newcomer at once.
  EXPECT_TRUE(first.closedWithin(2000ms));
  EXPECT_FALSE(third.closedWithin(100ms));
  // Both pending peers prove the token; the first authenticates, the second finds the
  // authenticated bound reached and is cancelled without a message.
  ASSERT_TRUE(second.clientHandshake(token, "One"));
  EXPECT_EQ(host.events.next(), "peer:One:connected");
  ASSERT_TRUE(third.clientHandshake(token, "Two"));
  EXPECT_TRUE(third.closedWithin(2000ms));
  EXPECT_EQ(host.events.next(200ms), "");
  // With the authenticated bound reached, every new connection is cancelled at once.
  RawPeer fourth = RawPeer::dial(host.port);
  EXPECT_TRUE(fourth.closedWithin(2000ms));
}

// Silent connections reopened as soon as they are closed, by four other local users from four
// loopback addresses each, stand for attackers holding every pending place; a companion of its
// own source still connects.
TEST(RemoteSocketLink, SilentConnectionsReopenedFromOtherSourcesDoNotLockACompanionOut) {
  if (!platform::net::testing::canActAsOtherUser()) GTEST_SKIP() << "standing for other local users needs root";
  HostSide host(60.0);  // the handshake timeout does not come into it
  const uid_t users[] = {65531, 65532, 65533, 65534};
  const auto dialSilently = [&](std::size_t i) {
    const std::string source = "127.0." + std::to_string(2 + i % 4) + "." + std::to_string(2 + i / 4);
    return std::make_unique<RawPeer>(RawPeer::dialAs(users[i % 4], host.port, source.c_str()));
  };
  std::atomic<bool> attacking{true};
  std::atomic<int> opened{0};
  std::thread attacker([&] {
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (std::size_t i = 0; i < 16; ++i) silent.push_back(dialSilently(i));
    opened += 16;
    // Reopen each connection the host closes, as the same user from the same address, until
    // told to stop or a bounded number of reopenings.
    while (attacking && opened < 2000) {
      std::vector<pollfd> watched;
      for (const auto& peer : silent) watched.push_back(pollfd{peer->fd(), POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < silent.size(); ++i) {
        if (watched[i].revents == 0) continue;
        silent[i] = dialSilently(i);
        opened++;
      }
    }
  });
  while (opened < 16) std::this_thread::yield();
  for (int attempt = 0; attempt < 10; ++attempt) {
    Side client;
    client.link->connect("127.0.0.1", host.port, "iPhone", token);
    EXPECT_EQ(client.events.next(), "peer:Mac:connected") << "attempt " << attempt;
    EXPECT_EQ(host.events.next(), "peer:iPhone:connected") << "attempt " << attempt;
    client.link->stop();
    client.link->queue().sync([] {});
    EXPECT_EQ(host.events.next(), "peer:iPhone:notConnected") << "attempt " << attempt;
  }
  attacking = false;
  attacker.join();
  EXPECT_GT(opened.load(), 16) << "the attacker's connections were never displaced";
}

// One local user is one source whatever loopback addresses it dials from: it holds at most its
// share of pending places, the fifth displacing its own oldest.
TEST(RemoteSocketLink, OneUserHoldsAtMostItsShareOfPendingConnectionsFromAnyAddresses) {
  HostSide host(60.0);
  std::vector<RawPeer> mine;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.9.8.7"})
    mine.push_back(RawPeer::dial(host.port, source));
  EXPECT_TRUE(mine[0].closedWithin(2000ms)) << "the fifth of one user displaces its oldest";
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(mine[i].closedWithin(50ms)) << i;
  ASSERT_TRUE(mine[4].clientHandshake(token, "Mine"));
  EXPECT_EQ(host.events.next(), "peer:Mine:connected");
}

// Another user's connection, from an address the first one used too, displaces none of the
// first user's: it is a source of its own.
TEST(RemoteSocketLink, AnotherUserIsASourceOfItsOwnOnTheSameAddress) {
  if (!platform::net::testing::canActAsOtherUser()) GTEST_SKIP() << "standing for another local user needs root";
  HostSide host(60.0);
  std::vector<RawPeer> mine;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
    mine.push_back(RawPeer::dial(host.port, source));
  RawPeer other = RawPeer::dialAs(platform::net::testing::otherUser, host.port, "127.0.0.2");
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.clientHandshake(token, "Other"));
  EXPECT_EQ(host.events.next(), "peer:Other:connected");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(mine[i].closedWithin(50ms)) << i;
}

// A pending connection whose peer has sent anything, were it two bytes of a frame's length, does
// not give way to a newcomer, which has sent nothing: a silent one does, and when only begun
// ones are left the newcomer is refused. The begun ones go on to complete their handshakes.
TEST(RemoteSocketLink, APendingConnectionThatHasSentBytesIsNotDisplaced) {
  HostSide host(60.0, 2, 8);  // two pending places, both within one source's share
  RawPeer first = RawPeer::dial(host.port, "127.0.0.2");
  const support::Bytes firstHello = first.clientHelloFrame("First");
  ASSERT_TRUE(first.sendBytes(firstHello.view().substr(0, 2)));
  RawPeer silent = RawPeer::dial(host.port, "127.0.0.3");
  RawPeer second = RawPeer::dial(host.port, "127.0.0.4");
  EXPECT_TRUE(silent.closedWithin(2000ms)) << "the silent connection gives way";
  EXPECT_FALSE(first.closedWithin(100ms)) << "the begun one, older, stays";
  const support::Bytes secondHello = second.clientHelloFrame("Second");
  ASSERT_TRUE(second.sendBytes(secondHello.view()));
  RawPeer refused = RawPeer::dial(host.port, "127.0.0.5");
  EXPECT_TRUE(refused.closedWithin(2000ms)) << "nothing silent is left: the newcomer is refused";
  // Both begun ones stayed: each completes its handshake (the second's server hello waits).
  ASSERT_TRUE(first.sendBytes(firstHello.view().substr(2)));
  ASSERT_TRUE(first.finishClientHandshake(token));
  EXPECT_EQ(host.events.next(), "peer:First:connected");
  ASSERT_TRUE(second.finishClientHandshake(token));
  EXPECT_EQ(host.events.next(), "peer:Second:connected");
}

// In a full table of several sources (other local users), the source holding the most silent
// connections gives way first, then the longest silent of sources holding as many; a begun
// connection stays, however long it has been pending.
TEST(RemoteSocketLink, AFullTableGivesWayAtTheBusiestSourceThenTheLongestSilent) {
  if (!platform::net::testing::canActAsOtherUser()) GTEST_SKIP() << "standing for other local users needs root";
  HostSide host(60.0, 4, 8);
  RawPeer begun = RawPeer::dialAs(65531, host.port, "127.0.0.2");
  ASSERT_TRUE(begun.sendBytes(std::string_view("\0", 1)));
  RawPeer busy1 = RawPeer::dialAs(65532, host.port, "127.0.0.3");
  RawPeer alone = RawPeer::dialAs(65533, host.port, "127.0.0.4");
  RawPeer busy2 = RawPeer::dialAs(65532, host.port, "127.0.0.5");
  ASSERT_TRUE(busy2.connected());
  // Full: 65532 holds two silent connections, the most; its longest silent gives way.
  RawPeer newcomer1 = RawPeer::dialAs(65534, host.port, "127.0.0.6");
  EXPECT_TRUE(busy1.closedWithin(2000ms));
  // Now every source holds one silent connection at most: the longest silent gives way.
  RawPeer newcomer2 = RawPeer::dial(host.port, "127.0.0.7");
  EXPECT_TRUE(alone.closedWithin(2000ms));
  for (RawPeer* stays : {&begun, &busy2, &newcomer1, &newcomer2}) EXPECT_FALSE(stays->closedWithin(100ms));
}

TEST(RemoteSocketLink, DisplayNamesAreNormalised) {
  EXPECT_EQ(normalizeRemoteDisplayName(" \n\t"), "Kivo Remote");
  EXPECT_EQ(normalizeRemoteDisplayName("  Ada \n"), "Ada");
  EXPECT_EQ(normalizeRemoteDisplayName(std::string(60, 'n')), std::string(48, 'n'));
  HostSide host;
  Side client;
  client.link->connect("127.0.0.1", host.port, "   ", token);
  EXPECT_EQ(host.events.next(), "peer:Kivo Remote:connected");
  EXPECT_EQ(client.events.next(), "peer:Mac:connected");
}

TEST(RemoteSocketLink, HandshakeRejectionsOnTheHost) {
  HostSide host;
  {
    // A wrong version: the name shown is the normalised one.
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.sendPacket(
        RemoteClientHello{3, "  Eve" + std::string(100, 'e') + "\n", support::Uuid::random(), support::Bytes(32, 1)}));
    EXPECT_EQ(host.events.next(),
              "error:Rejected remote peer Eve" + std::string(45, 'e') + ": unsupported or invalid session.");
    EXPECT_TRUE(peer.closedWithin(2000ms));
  }
  {
    // A name that would forge a second error line, clear the terminal's line and reverse what
    // follows it comes out as one line with all of that escaped.
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.sendPacket(RemoteClientHello{3, "Eve\nerror:forged\x1B[2K\r\xE2\x80\xAEmoc",
                                                  support::Uuid::random(), support::Bytes(32, 1)}));
    const std::string message = host.events.next();
    EXPECT_EQ(message,
              "error:Rejected remote peer Eve\\nerror:forged\\u{001B}[2K\\r\\u{202E}moc: unsupported or invalid "
              "session.");
    EXPECT_EQ(message.find_first_of("\n\r\x1B"), std::string::npos);
    EXPECT_TRUE(peer.closedWithin(2000ms));
  }
  {
    // A proof made with another token.
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.clientHandshake(otherToken));
    EXPECT_TRUE(peer.closedWithin(2000ms));
    EXPECT_EQ(host.events.next(), "error:Remote client authentication failed.");
  }
  {
    // A proof before any hello.
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.sendPacket(RemoteClientProof{support::Bytes(32, 0)}));
    EXPECT_EQ(host.events.next(), "error:Remote client authentication failed.");
  }
  {
    // A sealed packet before the handshake completes.
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.sendPacket(RemoteSealed{1, support::Bytes(40, 0)}));
    EXPECT_EQ(host.events.next(), "error:Rejected remote packet: authentication or replay check failed.");
    EXPECT_TRUE(peer.closedWithin(2000ms));
  }
  {
    // A serverHello sent to a host.
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.sendPacket(RemoteServerHello{2, "x", support::Bytes(32, 0), support::Bytes(32, 0)}));
    EXPECT_EQ(host.events.next(), "error:Rejected invalid remote host handshake.");
  }
  EXPECT_TRUE(host.link->connectedPeers().empty());
}

TEST(RemoteSocketLink, HandshakeRejectionsOnTheClient) {
  RawListener scripted;
  {
    // A host that answers with a clientHello.
    Side client;
    client.link->connect("127.0.0.1", scripted.port(), "iPhone", token);
    auto host = scripted.accept();
    ASSERT_TRUE(host.has_value());
    ASSERT_TRUE(host->readPacket().has_value());
    ASSERT_TRUE(host->sendPacket(RemoteClientHello{2, "Mac", support::Uuid::random(), support::Bytes(32, 1)}));
    EXPECT_EQ(client.events.next(), "error:Rejected unexpected client handshake.");
    EXPECT_TRUE(host->closedWithin(2000ms));
  }
  {
    // A host that repeats its serverHello after the handshake completed.
    Side client;
    client.link->connect("127.0.0.1", scripted.port(), "iPhone", token);
    auto host = scripted.accept();
    ASSERT_TRUE(host.has_value());
    auto hello = host->readPacket();
    ASSERT_TRUE(hello.has_value() && std::holds_alternative<RemoteClientHello>(*hello));
    const auto& clientHello = std::get<RemoteClientHello>(*hello);
    EXPECT_EQ(clientHello.displayName, "iPhone");
    EXPECT_EQ(clientHello.version, 2);
    EXPECT_EQ(clientHello.clientNonce.size(), 32u);
    const support::Bytes serverNonce = RemoteCrypto::randomNonce();
    const auto key = RemoteCrypto::deriveSessionKey(token, clientHello.clientNonce, serverNonce);
    const auto proof =
        RemoteCrypto::makeProof(key, RemoteCrypto::proofTranscript(RemoteCrypto::serverProofRole, clientHello.sessionID,
                                                                   clientHello.clientNonce, serverNonce));
    const RemoteServerHello serverHello{2, "Scripted", serverNonce, support::Bytes(proof.begin(), proof.end())};
    ASSERT_TRUE(host->sendPacket(serverHello));
    auto clientProof = host->readPacket();
    ASSERT_TRUE(clientProof.has_value() && std::holds_alternative<RemoteClientProof>(*clientProof));
    EXPECT_TRUE(
        RemoteCrypto::isValidProof(std::get<RemoteClientProof>(*clientProof).proof, key,
                                   RemoteCrypto::proofTranscript(RemoteCrypto::clientProofRole, clientHello.sessionID,
                                                                 clientHello.clientNonce, serverNonce)));
    EXPECT_EQ(client.events.next(), "peer:Scripted:connected");
    ASSERT_TRUE(host->sendPacket(serverHello));
    EXPECT_EQ(client.events.next(), "error:Rejected invalid remote host handshake.");
    EXPECT_EQ(client.events.next(), "peer:Scripted:notConnected");
    EXPECT_TRUE(host->closedWithin(2000ms));
  }
}

TEST(RemoteSocketLink, AResetConnectionFailsWithTheNetworkDescription) {
  HostSide host;
  {
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.clientHandshake(token, "Reset"));
    EXPECT_EQ(host.events.next(), "peer:Reset:connected");
    peer.resetClose();
    EXPECT_EQ(host.events.next(), "error:Remote peer failed: Connection reset by peer");
    EXPECT_EQ(host.events.next(), "peer:Reset:notConnected");
  }
  RawListener scripted;
  Side client;
  client.link->connect("127.0.0.1", scripted.port(), "iPhone", token);
  auto accepted = scripted.accept();
  ASSERT_TRUE(accepted.has_value());
  ASSERT_TRUE(accepted->readPacket().has_value());
  accepted->resetClose();
  EXPECT_EQ(client.events.next(), "error:Remote connection failed: Connection reset by peer");
  EXPECT_EQ(client.events.next(300ms), "");
}

TEST(RemoteSocketLink, FrameLengthBoundsBeforeTheKey) {
  HostSide host;
  // 16,384 bytes exactly: read, and answered.
  const std::string prefix = R"({"kind":"clientHello","version":2,"sessionID":")" + support::Uuid::random().string() +
                             R"(","clientNonce":"AQID","displayName":")";
  const std::string suffix = R"("})";
  const std::string largest = prefix + std::string(16'384 - prefix.size() - suffix.size(), 'n') + suffix;
  ASSERT_EQ(largest.size(), 16'384u);
  {
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.sendFrame(largest));
    auto answer = peer.readPacket();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(std::holds_alternative<RemoteServerHello>(*answer));
  }
  for (const std::string& frame : {largest + " ", std::string()}) {
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.sendFrame(frame));
    EXPECT_TRUE(peer.closedWithin(2000ms));
  }
  {
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.sendFrame(R"({"kind":"hello"})"));
    EXPECT_TRUE(peer.closedWithin(2000ms));
  }
  EXPECT_EQ(host.events.next(200ms), "");
}

TEST(RemoteSocketLink, LengthsAndBodiesSentByteByByte) {
  HostSide host;
  RawPeer peer = RawPeer::dial(host.port);
  const support::Bytes frame =
      makeRemoteFrame(encodeRemotePacket(RemoteClientHello{2, "Slow", support::Uuid::random(), support::Bytes(32, 4)}));
  for (std::uint8_t byte : frame) {
    ASSERT_TRUE(peer.sendBytes(std::string_view(reinterpret_cast<const char*>(&byte), 1)));
    std::this_thread::sleep_for(1ms);
  }
  auto answer = peer.readPacket();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(std::holds_alternative<RemoteServerHello>(*answer));
}

TEST(RemoteSocketLink, AWholeFrameBeforeTheEndIsDelivered) {
  HostSide host;
  RawPeer peer = RawPeer::dial(host.port);
  ASSERT_TRUE(peer.sendPacket(RemoteClientHello{9, "Last", support::Uuid::random(), support::Bytes(32, 1)}));
  peer.shutdownWrite();
  EXPECT_EQ(host.events.next(), "error:Rejected remote peer Last: unsupported or invalid session.");
}

TEST(RemoteSocketLink, KeyedFramesReachTheLargerBound) {
  HostSide host;
  {
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.clientHandshake(token, "Big"));
    EXPECT_EQ(host.events.next(), "peer:Big:connected");
    const std::string head = R"({"kind":"sealed","sequence":1,"payload":")";
    const std::size_t room = 20'000'000 - head.size() - 2;
    const std::string body = head + std::string(room - room % 4, 'A') + R"("})" + std::string(room % 4, ' ');
    ASSERT_EQ(body.size(), 20'000'000u);
    // Read and decoded: its box is then refused as the forgery it is.
    ASSERT_TRUE(peer.sendFrame(body));
    EXPECT_EQ(host.events.next(20000ms), "error:Rejected remote packet: authentication or replay check failed.");
    EXPECT_EQ(host.events.next(), "peer:Big:notConnected");
  }
  {
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.clientHandshake(token, "Big"));
    EXPECT_EQ(host.events.next(), "peer:Big:connected");
    ASSERT_TRUE(peer.sendBytes(std::string("\x01\x31\x2d\x01", 4)));  // 20,000,001
    EXPECT_TRUE(peer.closedWithin(2000ms));
    EXPECT_EQ(host.events.next(), "peer:Big:notConnected");
  }
}

TEST(RemoteSocketLink, ReplayedAndReflectedSealedFramesAreRefused) {
  HostSide host;
  {
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.clientHandshake(token, "Replayer"));
    EXPECT_EQ(host.events.next(), "peer:Replayer:connected");
    const auto sealed = peer.channel.seal(RemoteEnvelopePayload{support::Bytes::fromString("once")});
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->sequence, 1u);
    ASSERT_TRUE(peer.sendPacket(*sealed));
    ASSERT_TRUE(peer.sendPacket(*sealed));
    EXPECT_EQ(host.events.next(), "data:Replayer:once");
    EXPECT_EQ(host.events.next(), "error:Rejected remote packet: authentication or replay check failed.");
    EXPECT_EQ(host.events.next(), "peer:Replayer:notConnected");
  }
  {
    RawPeer peer = RawPeer::dial(host.port);
    ASSERT_TRUE(peer.clientHandshake(token, "Mirror"));
    EXPECT_EQ(host.events.next(), "peer:Mirror:connected");
    host.link->send(support::Bytes::fromString("to the mirror"));
    auto frame = peer.readFrame();
    ASSERT_TRUE(frame.has_value());
    const auto packet = decodeRemotePacket(*frame);
    ASSERT_TRUE(std::holds_alternative<RemoteSealed>(packet));
    const auto& sealed = std::get<RemoteSealed>(packet);
    EXPECT_EQ(peer.channel.open(sealed.sequence, sealed.payload),
              RemotePayload(RemoteEnvelopePayload{support::Bytes::fromString("to the mirror")}));
    ASSERT_TRUE(peer.sendFrame(*frame));  // the host's own box, sent back as sequence 1
    EXPECT_EQ(host.events.next(), "error:Rejected remote packet: authentication or replay check failed.");
    EXPECT_EQ(host.events.next(), "peer:Mirror:notConnected");
  }
}

TEST(RemoteSocketLink, StopLeavesNothingAndReportsNoPeers) {
  LinkedPair pair;
  pair.host.link->stop();
  EXPECT_EQ(pair.host.events.next(), "listener:no");
  EXPECT_EQ(pair.host.events.next(300ms), "");
  EXPECT_TRUE(pair.host.link->connectedPeers().empty());
  EXPECT_FALSE(pair.host.link->boundPort().has_value());
  EXPECT_EQ(pair.client.events.next(), "peer:Mac:notConnected");
}

TEST(RemoteSocketLink, ALostConnectionIsReportedNotConnected) {
  LinkedPair pair;
  pair.client.link->stop();
  EXPECT_EQ(pair.host.events.next(), "peer:iPhone:notConnected");
  EXPECT_EQ(pair.client.events.next(300ms), "");
}

}  // namespace
}  // namespace kivo::transport
