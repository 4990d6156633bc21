/*
 * Plays raw bytes from a loopback socket against the connection and compares what comes out as
 * text. A ScriptedPeer accepts and runs its script on another thread, because the calls under test
 * block their own; lines and errors are turned into strings, so the table cases compare alike. A
 * script may end by reading until the client hangs up, so the connection has to go before such a
 * peer can be waited for.
 */
#include "KivoTransport/ownedhost/owned_read_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "KivoProtocol/ownedhost/testing/owned_host_test_support.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;
using kivo::testing::outcomeOf;
using kivo::testing::readError;
using E = KivoOwnedHostReadError;

// A loopback socket bound to a free port; listening only when asked, so a dial to an unlistened
// one is refused.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // bind() was given port 0, so the system picked a free one; getsockname() reads it back in
    // network byte order.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening) ::listen(fd_, 4);
  }
  ~LoopbackSocket() { ::close(fd_); }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a vanished client
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string readToEnd(int fd) {
  std::string all;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(n));
  }
}

// A peer that accepts one connection and plays `script` on it; what the script returns is kept.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<std::string(int)> script) : socket_(true) {
    // The thread uses socket_ through `this`, so the destructor has to wait for it before the
    // members go.
    done_ = std::async(std::launch::async, [this, script] {
      const int fd = ::accept(socket_.fd(), nullptr, nullptr);
      if (fd < 0) return std::string();
      std::string kept = script(fd);
      ::close(fd);
      return kept;
    });
  }
  ~ScriptedPeer() {
    ::shutdown(socket_.fd(), SHUT_RDWR);  // ends an accept nobody connected to
    // kept() consumes the future, after which it is no longer valid and must not be waited on.
    if (done_.valid()) done_.wait();
  }
  std::uint16_t port() const { return socket_.port(); }
  std::string kept() { return done_.get(); }

 private:
  LoopbackSocket socket_;
  std::future<std::string> done_;
};

// Holds the connection open until the client has gone.
std::string stall(int fd) { return readToEnd(fd); }

struct FrameCase {
  const char* name;
  std::function<std::string(int)> peer;
  std::function<std::string(OwnedReadConnection&)> client;  // what the client read, or its outcome
  std::string expected;
};

std::string readOutcome(OwnedReadConnection& c, std::size_t maximum) {
  std::string line;
  const std::string outcome = outcomeOf([&] { line = c.readFrame(maximum); });
  // Size and first 8 characters identify a line without printing thousands: 4,095 times x gives
  // "line:4095:xxxxxxxx".
  return outcome == "ok" ? "line:" + std::to_string(line.size()) + ":" + line.substr(0, 8) : outcome;
}

TEST(OwnedReadConnectionTest, FramingAgainstAScriptedPeer) {
  // With its newline this is 4,096 bytes, exactly the maximum passed to readFrame(); one more x
  // makes 4,097 and is refused.
  const std::string line4095(4095, 'x');
  const FrameCase cases[] = {
      {"4,095 bytes and a newline",
       [&](int fd) {
         sendAll(fd, line4095 + "\n");
         return stall(fd);
       },
       [](OwnedReadConnection& c) { return readOutcome(c, 4096); }, "line:4095:xxxxxxxx"},
      {"4,096 bytes and a newline",
       [&](int fd) {
         sendAll(fd, line4095 + "x\n");
         return stall(fd);
       },
       [](OwnedReadConnection& c) { return readOutcome(c, 4096); }, readError(E::invalidMessage)},
      {"a line in pieces",
       [](int fd) {
         sendAll(fd, "{\"a\":");
         // The pause makes it likely that the halves arrive as separate chunks, so the line is put
         // together over more than one receive.
         std::this_thread::sleep_for(20ms);
         sendAll(fd, "1}\n");
         return stall(fd);
       },
       [](OwnedReadConnection& c) { return readOutcome(c, 4096); }, "line:7:{\"a\":1}"},
      {"two lines in one chunk",
       [](int fd) {
         sendAll(fd, "one\ntwo\n");
         return stall(fd);
       },
       [](OwnedReadConnection& c) { return readOutcome(c, 4096); }, readError(E::invalidMessage)},
      {"a bare newline",
       [](int fd) {
         sendAll(fd, "\n");
         return stall(fd);
       },
       [](OwnedReadConnection& c) { return readOutcome(c, 4096); }, "line:0:"},
      {"closed after half a line",
       [](int fd) {
         // The script returns at once and the peer closes the socket, so the stream ends before a
         // newline.
         sendAll(fd, "{\"half\":");
         return std::string();
       },
       [](OwnedReadConnection& c) { return readOutcome(c, 4096); }, readError(E::unavailable)},
      {"closed at once", [](int) { return std::string(); }, [](OwnedReadConnection& c) { return readOutcome(c, 4096); },
       readError(E::unavailable)},
      {"first line then silence",
       [](int fd) {
         // The second read gets no new time of its own: it ends when the 500 ms armed by connect()
         // run out.
         sendAll(fd, "hello\n");
         return stall(fd);
       },
       [](OwnedReadConnection& c) {
         const std::string first = readOutcome(c, 4096);
         return first + "|" + readOutcome(c, 4096);
       },
       "line:5:hello|" + readError(E::deadline)},
      {"a failure is final",
       [](int fd) {
         // The bytes after the first newline finish the connection, so the valid write "late" gets
         // the read's error again.
         sendAll(fd, "x\ny\n");
         return stall(fd);
       },
       [](OwnedReadConnection& c) {
         const std::string first = readOutcome(c, 4096);
         return first + "|" + outcomeOf([&] { c.writeFrame("late"); });
       },
       readError(E::invalidMessage) + "|" + readError(E::invalidMessage)},
  };
  for (const auto& c : cases) {
    // Declared before the connection and so destroyed after it; the destructor waits for a script
    // that may be reading until the client has gone.
    ScriptedPeer peer(c.peer);
    auto connection = OwnedReadConnection::make("127.0.0.1", peer.port(), 500ms);
    ASSERT_EQ(outcomeOf([&] { connection->connect(); }), "ok") << c.name;
    EXPECT_EQ(c.client(*connection), c.expected) << c.name;
    connection->close();
  }
}

TEST(OwnedReadConnectionTest, WritesALineUpToItsLimit) {
  ScriptedPeer peer([](int fd) { return readToEnd(fd); });
  auto connection = OwnedReadConnection::make("127.0.0.1", peer.port(), 5s);
  connection->connect();
  // Too long by one byte, but refused before the queue, so the next write on the same connection
  // still succeeds and none of these b's reach the peer.
  EXPECT_EQ(outcomeOf([&] { connection->writeFrame(std::string(98'304, 'b')); }), readError(E::invalidMessage));
  EXPECT_EQ(outcomeOf([&] { connection->writeFrame(std::string(98'303, 'a')); }), "ok");
  // kept() returns only at end of stream, so the connection has to be closed before it is asked.
  connection->close();
  connection.reset();
  const std::string received = peer.kept();
  EXPECT_EQ(received.size(), 98'304u);
  EXPECT_EQ(received, std::string(98'303, 'a') + "\n");
}

TEST(OwnedReadConnectionTest, ARefusedConnectWaitsForTheDeadline) {
  LoopbackSocket unlistened(false);
  auto connection = OwnedReadConnection::make("127.0.0.1", unlistened.port(), 300ms);
  EXPECT_EQ(outcomeOf([&] { connection->connect(); }), readError(E::deadline));
  EXPECT_EQ(outcomeOf([&] { (void)connection->readFrame(10); }), readError(E::deadline));
}

TEST(OwnedReadConnectionTest, CloseCancelsWaitingAndLaterCalls) {
  ScriptedPeer peer(stall);
  auto connection = OwnedReadConnection::make("127.0.0.1", peer.port(), 10s);
  connection->connect();
  std::thread closer([&] {
    // Gives the read time to start waiting; had close() come first, the outcome would be the same.
    std::this_thread::sleep_for(50ms);
    connection->close();
  });
  EXPECT_EQ(outcomeOf([&] { (void)connection->readFrame(4096); }), readError(E::cancelled));
  closer.join();
  EXPECT_EQ(outcomeOf([&] { connection->connect(); }), readError(E::cancelled));
  EXPECT_EQ(outcomeOf([&] { connection->writeFrame("x"); }), readError(E::cancelled));
  EXPECT_EQ(outcomeOf([&] { (void)connection->readFrame(4096); }), readError(E::cancelled));

  auto unused = OwnedReadConnection::make("127.0.0.1", peer.port(), 10s);
  // The queue is serial, so this close runs before the connect below, which then finds the
  // connection finished.
  unused->close();
  EXPECT_EQ(outcomeOf([&] { unused->connect(); }), readError(E::cancelled));
}

TEST(OwnedReadConnectionTest, ASecondReadWhileOneWaitsIsBusyAndTheFirstGoesOn) {
  ScriptedPeer peer(stall);
  auto connection = OwnedReadConnection::make("127.0.0.1", peer.port(), 10s);
  connection->connect();
  auto read = [&] { return outcomeOf([&] { (void)connection->readFrame(4096); }); };
  auto first = std::async(std::launch::async, read);
  auto second = std::async(std::launch::async, read);
  // Whichever reached the queue second fails at once; the pending one waits until the close.
  std::future<std::string>* done = nullptr;
  std::future<std::string>* pending = nullptr;
  // At most about 5 s of polling, 500 times 10 ms, which stays below the 10 s deadline that would
  // end the pending read.
  for (int poll = 0; poll < 500 && done == nullptr; ++poll) {
    if (first.wait_for(10ms) == std::future_status::ready) {
      done = &first;
      pending = &second;
    } else if (second.wait_for(0s) == std::future_status::ready) {
      done = &second;
      pending = &first;
    }
  }
  // Futures from std::async block in their destructors, so both reads must be released before the
  // assertion leaves the test.
  if (done == nullptr) connection->close();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->get(), readError(E::busy));
  connection->close();
  EXPECT_EQ(pending->get(), readError(E::cancelled));
}

}  // namespace
}  // namespace kivo::transport
