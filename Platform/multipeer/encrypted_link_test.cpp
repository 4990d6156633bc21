/*
 * Runs encrypted links over real TCP on the loopback address, once link to link and once against a
 * raw connection that breaks the hello in three ways. The handlers of a link turn each call into a
 * line of text in a Side, and the test thread takes those lines out in order. LoopbackLink is the
 * accepting end and dial() makes the other one. Its link exists only after a connection was
 * accepted, so a test reads a line from the host before it uses host.link.
 */
#include "Platform/multipeer/encrypted_link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "Platform/net/tcp_listener.h"

namespace platform::multipeer {
namespace {

using namespace std::chrono_literals;

struct Side {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> events;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(line));
    changed.notify_all();
  }
  std::string next() {
    std::unique_lock lock(mutex);
    // The wait is bounded, so a missing event gives "" and fails the comparison instead of hanging
    // the test.
    if (!changed.wait_for(lock, 3s, [&] { return !events.empty(); })) return "";
    std::string line = events.front();
    events.pop_front();
    return line;
  }
};

// A listener on 127.0.0.1 whose first connection becomes a link, and a raw dialled connection
// the test drives by hand.
struct LoopbackLink {
  explicit LoopbackLink(LinkLimits limits = {}) {
    // Port 0 lets the system choose a free port; the dialling side reads it back with
    // listener->port().
    listener = net::TcpListener::make(0, {}, "127.0.0.1").value();
    // The handlers capture this, so a LoopbackLink has to stay where it was built.
    listener->setNewConnectionHandler([this, limits](std::shared_ptr<net::TcpConnection> accepted) {
      link = EncryptedLink::start(
          accepted, LinkRole::listener, MCPeerID("Listener").archive().value(), limits, queue,
          [this](const MCPeerID& other) { side.add("ready " + other.displayName()); },
          [this](support::Bytes message) { side.add("message " + std::string(message.view())); },
          [this] { side.add("closed"); });
    });
    listener->start(queue);
  }
  ~LoopbackLink() { listener->cancel(); }
  dispatch::Queue queue = dispatch::makeSerialQueue("link-test");
  std::shared_ptr<net::TcpListener> listener;
  std::shared_ptr<EncryptedLink> link;
  Side side;
};

// The dialler keeps the default limits whatever the host was given. The handlers refer to the
// caller's Side, which must outlive the link.
std::shared_ptr<EncryptedLink> dial(LoopbackLink& host, Side& side, dispatch::Queue queue) {
  return EncryptedLink::start(
      net::TcpConnection::dial("127.0.0.1", host.listener->port()), LinkRole::dialer,
      MCPeerID("Dialer").archive().value(), {}, queue,
      [&side](const MCPeerID& other) { side.add("ready " + other.displayName()); },
      [&side](support::Bytes message) { side.add("message " + std::string(message.view())); },
      [&side] { side.add("closed"); });
}

TEST(EncryptedLink, CarriesMessagesBothWaysInOrderAndClosesOnce) {
  LoopbackLink host;
  Side side;
  auto dialer = dial(host, side, dispatch::makeSerialQueue("dialer"));
  // Sent before the handshake can be known to be done, so it has to wait inside the link and still
  // come out ahead of "one".
  dialer->send(support::Bytes::fromString("early"));
  EXPECT_EQ(side.next(), "ready Listener");
  EXPECT_EQ(host.side.next(), "ready Dialer");
  for (const char* text : {"one", "two", "three"}) dialer->send(support::Bytes::fromString(text));
  host.link->send(support::Bytes::fromString("back"));
  for (const char* text : {"message early", "message one", "message two", "message three"})
    EXPECT_EQ(host.side.next(), text);
  EXPECT_EQ(side.next(), "message back");
  // A close is reported to the side that asked for it as well as to the other.
  dialer->close();
  EXPECT_EQ(side.next(), "closed");
  EXPECT_EQ(host.side.next(), "closed");
}

TEST(EncryptedLink, GarbageOversizedOrSilentPeersAreClosed) {
  enum class Fault { garbageHello, oversized, silent };
  for (Fault fault : {Fault::garbageHello, Fault::oversized, Fault::silent}) {
    LinkLimits limits;
    // Short enough for the silent case to end well inside the 3 s that Side::next waits.
    limits.handshakeTime = 200ms;
    limits.maximumFrameBytes = 1024;
    LoopbackLink host(limits);
    auto raw = net::TcpConnection::dial("127.0.0.1", host.listener->port());
    raw->start(dispatch::makeSerialQueue("raw"));
    switch (fault) {
      // The frame itself is well formed, 100 bytes under a limit of 1024, so it passes the frame
      // reader and the fault is found in the hello.
      case Fault::garbageHello: raw->send(*encodeFrame(support::Bytes(100, 7), 1024), [](auto) {}); break;
      // A header alone: 4 * 256 + 1 = 1025, one above the limit. No body follows, so the length by
      // itself must close the link.
      case Fault::oversized: raw->send(support::Bytes{0, 0, 4, 1}, [](auto) {}); break;
      case Fault::silent: break;
    }
    // The first line has to be "closed"; a "ready" before it would fail here too.
    EXPECT_EQ(host.side.next(), "closed") << static_cast<int>(fault);
    raw->cancel();
  }
}

}  // namespace
}  // namespace platform::multipeer
