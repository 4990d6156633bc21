/*
 * Tests connections and listeners over real loopback sockets, with handlers running on a dispatch
 * queue and assertions on the test thread. Handlers post what they are given into mailboxes, and
 * the tests take it out with a time limit, so a missing event fails a test instead of hanging it.
 * The fixture builds a listener, a dialled client and the accepted server end, all ready before a
 * test body starts. Tests of refused dials, redials and listeners set up their own queue and
 * sockets.
 */
#include "Platform/net/tcp_connection.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Platform/net/tcp_listener.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// Values posted from queue threads, taken by the test with a bounded wait.
template <class T>
class Mailbox {
 public:
  void post(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Returns the oldest value, or nullopt once the limit passes. Tests also use a short limit the
  // other way round, to check that nothing arrives.
  std::optional<T> take(std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !values_.empty(); })) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> values_;
};

// The arguments of one receive completion, carried from the queue to the test thread.
struct Received {
  support::Bytes content;
  bool atEnd = false;
  std::optional<NetError> error;
};

// A listener on a free loopback port and one dialled connection accepted by it, both ready.
class ConnectedPair : public ::testing::Test {
 protected:
  // Each step waits for the event before it, so a test starts with both ends ready and these state
  // reports already taken from the mailboxes.
  void SetUp() override {
    // Port 0 lets the kernel pick a free port, which the client then reads from the listener.
    auto made = TcpListener::make(0, TcpOptions{}, "127.0.0.1");
    ASSERT_TRUE(made.ok());
    listener = *made;
    ASSERT_NE(listener->port(), 0);
    listener->setStateHandler([this](ListenerState state, std::optional<NetError>) { listenerStates.post(state); });
    listener->setNewConnectionHandler([this](std::shared_ptr<TcpConnection> c) { accepted.post(std::move(c)); });
    listener->start(queue);
    ASSERT_EQ(listenerStates.take(), ListenerState::ready);

    client = TcpConnection::dial("127.0.0.1", listener->port());
    ASSERT_NE(client, nullptr);
    client->setStateHandler([this](ConnectionState state, std::optional<NetError>) { clientStates.post(state); });
    client->start(queue);
    ASSERT_EQ(clientStates.take(), ConnectionState::preparing);
    ASSERT_EQ(clientStates.take(), ConnectionState::ready);
    auto host = accepted.take();
    ASSERT_TRUE(host.has_value());
    server = *host;
    // The accepted connection arrives not yet started, so its handler can be set first and no
    // report is missed.
    server->setStateHandler([this](ConnectionState state, std::optional<NetError>) { serverStates.post(state); });
    server->start(queue);
    ASSERT_EQ(serverStates.take(), ConnectionState::ready);
  }

  void TearDown() override {
    // The checks matter because TearDown() also runs when an ASSERT in SetUp() stopped it halfway,
    // leaving some of these null.
    if (client) client->cancel();
    if (server) server->cancel();
    if (listener) listener->cancel();
    // The connections' cancels are posted to this queue, so the empty sync returns only after they
    // have run. Their handlers reach the mailboxes through `this` and would otherwise outlive
    // them.
    queue.sync([] {});
  }

  void receive(const std::shared_ptr<TcpConnection>& connection, std::size_t minimum, std::size_t maximum) {
    connection->receive(minimum, maximum, [this](support::Bytes content, bool atEnd, std::optional<NetError> error) {
      received.post(Received{std::move(content), atEnd, error});
    });
  }

  void send(const std::shared_ptr<TcpConnection>& connection, std::string_view text) {
    connection->send(support::Bytes::fromString(text), [this](std::optional<NetError> error) { sent.post(error); });
  }

  // The outer optional says whether a completion came in time, the inner one whether it carried an
  // error; success needs the first set and the second empty.
  bool sentWithoutError() {
    auto completion = sent.take();
    return completion.has_value() && !completion->has_value();
  }

  // Declared first and so destroyed last, after the connections and mailboxes below it.
  dispatch::Queue queue = dispatch::makeSerialQueue("test.net");
  std::shared_ptr<TcpListener> listener;
  std::shared_ptr<TcpConnection> client;
  std::shared_ptr<TcpConnection> server;
  Mailbox<ListenerState> listenerStates;
  Mailbox<std::shared_ptr<TcpConnection>> accepted;
  Mailbox<ConnectionState> clientStates;
  Mailbox<ConnectionState> serverStates;
  Mailbox<Received> received;
  Mailbox<std::optional<NetError>> sent;
};

TEST_F(ConnectedPair, BothEndsCarryTheTransportOptions) {
  for (const auto& connection : {client, server}) {
    const auto options = connection->socketOptions();
    ASSERT_TRUE(options.has_value());
    // Both ends were made with default options, so what the kernel reports must equal a default
    // TcpOptions; the literals below pin the default values themselves.
    EXPECT_EQ(*options, TcpOptions{});
    EXPECT_EQ(options->keepAliveIdleSeconds, 15);
    EXPECT_EQ(options->keepAliveIntervalSeconds, 5);
    EXPECT_EQ(options->keepAliveCount, 3);
  }
}

TEST_F(ConnectedPair, AnAcceptedConnectionNamesItsPeersAddressAndSource) {
  EXPECT_EQ(client->remoteHost(), "127.0.0.1");
  EXPECT_EQ(server->remoteHost(), "127.0.0.1");
  // Another loopback source is told apart.
  int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7f000003);
  ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(listener->port());
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  // SetUp() already took the client's connection from this mailbox, so the next one is the raw
  // socket's.
  auto other = accepted.take();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)->remoteHost(), "127.0.0.3");
  // The other end is a socket of this machine: it counts as its owner's, whatever its address.
  EXPECT_EQ((*other)->source(), "uid " + std::to_string(::geteuid()));
  EXPECT_EQ(server->source(), "uid " + std::to_string(::geteuid()));
  (*other)->cancel();
  ::close(raw);
}

// A socket bound to the loopback device (which any user may do) hides from the kernel's plain
// lookup; it still counts as its owner's, not as its address.
TEST_F(ConnectedPair, ASocketBoundToTheLoopbackDeviceCountsAsItsOwner) {
  int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::setsockopt(raw, SOL_SOCKET, SO_BINDTODEVICE, "lo", 2) != 0) {
    // Saved before close(), which may overwrite errno, as the skip message prints it.
    const int code = errno;
    ::close(raw);
    GTEST_SKIP() << "binding to a device needs Linux 5.7 or privileges: " << std::strerror(code);
  }
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7f000005);
  ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(listener->port());
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  auto other = accepted.take();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)->remoteHost(), "127.0.0.5");
  EXPECT_EQ((*other)->source(), "uid " + std::to_string(::geteuid()));
  (*other)->cancel();
  ::close(raw);
}

// Bytes that arrived count as sent before anything reads them, and after they are read.
TEST_F(ConnectedPair, PeerHasSentSeesBytesWaitingUnreadAndBytesRead) {
  // peerHasSent() belongs on the connection's queue once it has started; sync() runs it there and
  // hands the answer back.
  const auto hasSent = [&](const std::shared_ptr<TcpConnection>& connection) {
    bool sent = false;
    queue.sync([&] { sent = connection->peerHasSent(); });
    return sent;
  };
  EXPECT_FALSE(hasSent(server));
  EXPECT_FALSE(hasSent(client));
  send(client, "x");
  ASSERT_TRUE(sentWithoutError());
  // Nothing reads the server's end: the byte waits in its socket.
  bool seen = false;
  // A completed send only means that the local kernel took the byte, not that it has arrived, so
  // this polls up to 200 times at 5 ms, about a second.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = hasSent(server);
    if (!seen) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(seen);
  // Having sent is not having received: the client's own byte must not count for its peer.
  EXPECT_FALSE(hasSent(client));
  receive(server, 1, 1);
  auto got = received.take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->content.view(), "x");
  EXPECT_TRUE(hasSent(server));
  server->cancel();
  // The sync in hasSent() runs after the posted cancel, so the socket is closed by now and the
  // answer comes from the remembered read.
  EXPECT_TRUE(hasSent(server));
}

TEST_F(ConnectedPair, ReceiveWaitsForItsMinimumThenTakesUpToItsMaximum) {
  receive(server, 4, 4);
  for (const char* piece : {"a", "b", "c"}) {
    send(client, piece);
    ASSERT_TRUE(sentWithoutError());
  }
  EXPECT_FALSE(received.take(200ms).has_value());  // three of four bytes: still waiting
  // Makes eight bytes in all, "abcdefgh". The waiting receive may take only four, and the other
  // four must be kept for the next one.
  send(client, "defgh");
  auto first = received.take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->content.view(), "abcd");
  EXPECT_FALSE(first->atEnd);
  receive(server, 1, 100);
  auto rest = received.take();
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->content.view(), "efgh");
}

TEST_F(ConnectedPair, AShortReceiveOnlyAtTheEndCarriesEveryByte) {
  send(client, "xyz");
  // The cancel is posted after the send, so "xyz" is written before the socket closes. The client
  // has no unread data, so the close ends the stream in order instead of resetting it.
  client->cancel();
  receive(server, 4, 4);
  auto last = received.take();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->content.view(), "xyz");
  EXPECT_TRUE(last->atEnd);
  EXPECT_FALSE(last->error.has_value());
  // The end is remembered: a further receive completes at once, empty and with atEnd, instead of
  // waiting for bytes that cannot come.
  receive(server, 4, 4);
  auto after = received.take();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->content.empty());
  EXPECT_TRUE(after->atEnd);
}

TEST_F(ConnectedPair, LargeMessagesArriveWholeAndInOrder) {
  std::string big(6 * 1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not divide the read bound of 262,144
  // (remainder 100), so a block of that size that was lost or swapped would show in the
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  send(client, big);
  send(client, "tail");
  // Minimum and maximum both equal the full 6,291,460 bytes, so one receive has to gather
  // everything. At 262,144 bytes a read, that takes at least 25 reads.
  receive(server, big.size() + 4, big.size() + 4);
  auto got = received.take(20000ms);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->content.size(), big.size() + 4);
  EXPECT_TRUE(got->content.view() == big + "tail");
  EXPECT_TRUE(sentWithoutError());
  EXPECT_TRUE(sentWithoutError());
  // The count drops before each completion runs, so after taking both completions it must already
  // be zero.
  EXPECT_EQ(client->unsentCount(), 0u);
}

TEST_F(ConnectedPair, CancelEndsPendingWorkWithCancelled) {
  receive(server, 4, 4);
  server->cancel();
  auto pending = received.take();
  ASSERT_TRUE(pending.has_value());
  ASSERT_TRUE(pending->error.has_value());
  EXPECT_EQ(pending->error->code, ECANCELED);
  EXPECT_EQ(serverStates.take(), ConnectionState::cancelled);
  // A send after the end is not queued: it completes with the error kept from the cancel.
  send(server, "late");
  auto late = sent.take();
  ASSERT_TRUE(late.has_value() && late->has_value());
  EXPECT_EQ((*late)->code, ECANCELED);
  // The other end sees the stream end.
  receive(client, 1, 10);
  auto end = received.take();
  ASSERT_TRUE(end.has_value());
  // Either an orderly end or an error is accepted here; the test only requires that the client's
  // receive does not stay pending.
  EXPECT_TRUE(end->atEnd || end->error.has_value());
}

TEST(TcpConnection, DiallingPortZeroIsRefused) { EXPECT_EQ(TcpConnection::dial("127.0.0.1", 0), nullptr); }

TEST(TcpConnection, ARefusedDialStaysWaitingUntilCancelled) {
  Port freePort = 0;
  {
    // The listener exists only to learn a port that was free a moment ago; leaving the block gives
    // it up, so that a dial there is refused.
    auto made = TcpListener::make(0, TcpOptions{}, "127.0.0.1");
    ASSERT_TRUE(made.ok());
    freePort = (*made)->port();
  }  // closed: nothing listens there now
  auto queue = dispatch::makeSerialQueue("test.net.refused");
  Mailbox<std::pair<ConnectionState, std::optional<NetError>>> states;
  auto connection = TcpConnection::dial("127.0.0.1", freePort);
  connection->setStateHandler([&](ConnectionState state, std::optional<NetError> error) {
    states.post({state, error});
  });
  connection->start(queue);
  EXPECT_EQ(states.take()->first, ConnectionState::preparing);
  auto waiting = states.take();
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->first, ConnectionState::waiting);
  ASSERT_TRUE(waiting->second.has_value());
  EXPECT_EQ(waiting->second->code, ECONNREFUSED);
  EXPECT_EQ(waiting->second->description(), "Connection refused");
  // 1.5 seconds spans at least one redial at the one-second interval. A refused redial is not
  // reported again, so the mailbox has to stay empty.
  EXPECT_FALSE(states.take(1500ms).has_value());  // retried, still waiting, never failed
  connection->cancel();
  // Waiting for this last report also matters for lifetime: the handler refers to the local
  // mailbox, which must not go away while reports are still due.
  EXPECT_EQ(states.take()->first, ConnectionState::cancelled);
}

TEST(TcpConnection, AWaitingDialConnectsOnceSomethingListens) {
  Port port = 0;
  {
    auto made = TcpListener::make(0, TcpOptions{}, "127.0.0.1");
    ASSERT_TRUE(made.ok());
    port = (*made)->port();
  }
  auto queue = dispatch::makeSerialQueue("test.net.redial");
  Mailbox<ConnectionState> states;
  auto connection = TcpConnection::dial("127.0.0.1", port);
  connection->setStateHandler([&](ConnectionState state, std::optional<NetError>) { states.post(state); });
  connection->start(queue);
  EXPECT_EQ(states.take(), ConnectionState::preparing);
  EXPECT_EQ(states.take(), ConnectionState::waiting);
  // Made but not started: the kernel completes the handshake on a listening socket by itself, so
  // the redial succeeds without anyone accepting it.
  auto listener = TcpListener::make(port, TcpOptions{}, "127.0.0.1");
  ASSERT_TRUE(listener.ok());
  // Three seconds leave room for the one-second redial. The state goes straight from `waiting` to
  // `ready`, without a second `preparing`.
  EXPECT_EQ(states.take(3000ms), ConnectionState::ready);
  connection->cancel();
  EXPECT_EQ(states.take(), ConnectionState::cancelled);
}

TEST_F(ConnectedPair, AResetFailsTheConnectionWithItsError) {
  // Pending before the reset, so the server is waiting on its socket and learns of the error from
  // its read.
  receive(server, 1, 10);
  // The client resets instead of closing in order.
  const linger abort{1, 0};
  ASSERT_GE(client->descriptor(), 0);
  ASSERT_EQ(::setsockopt(client->descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  client->cancel();
  auto got = received.take();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->error.has_value());
  // The errno from the server's read passes through fail() and teardown() to the pending receive
  // unchanged.
  EXPECT_EQ(got->error->code, ECONNRESET);
  EXPECT_EQ(got->error->description(), "Connection reset by peer");
}

TEST(TcpListener, APortInUseIsRefusedWhenMade) {
  auto first = TcpListener::make(0, TcpOptions{}, "127.0.0.1");
  ASSERT_TRUE(first.ok());
  // The first listener is still alive and holds the port, so the second must fail in make()
  // itself, before any start().
  auto second = TcpListener::make((*first)->port(), TcpOptions{}, "127.0.0.1");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.failure().code, EADDRINUSE);
  EXPECT_EQ(second.failure().description(), "Address already in use");
}

TEST(TcpListener, CancelReportsCancelledOnce) {
  auto made = TcpListener::make(0, TcpOptions{}, "127.0.0.1");
  ASSERT_TRUE(made.ok());
  auto queue = dispatch::makeSerialQueue("test.net.listener");
  Mailbox<ListenerState> states;
  (*made)->setStateHandler([&](ListenerState state, std::optional<NetError>) { states.post(state); });
  (*made)->start(queue);
  EXPECT_EQ(states.take(), ListenerState::ready);
  (*made)->cancel();
  (*made)->cancel();
  EXPECT_EQ(states.take(), ListenerState::cancelled);
  // The second cancel must add no report; 200 ms without one is taken as proof.
  EXPECT_FALSE(states.take(200ms).has_value());
}

}  // namespace
}  // namespace platform::net
