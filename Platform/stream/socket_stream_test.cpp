/*
 * Checks the socket streams over a real Unix-domain socket pair, with a set of streams on each
 * side. Bytes and closes made on one side are observed from the other, which covers delivery, the
 * end, a vanished peer, a full socket and closed ends. Both sides live in one thread, so the tests
 * rely on calls that return rather than block.
 */
#include "Platform/stream/socket_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform::stream {
namespace {

using namespace std::chrono_literals;

struct Connected {
  SocketStreams a;
  SocketStreams b;
};

// Each descriptor passes to its own stream set, and all four ends are opened here because an
// unopened end answers -1.
Connected connectedPair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Connected c{makeSocketStreams(platform::fs::UniqueFd(fds[0])), makeSocketStreams(platform::fs::UniqueFd(fds[1]))};
  for (auto* s : {&c.a, &c.b}) {
    s->input->open();
    s->output->open();
  }
  return c;
}

// Waits up to five seconds but returns as soon as something arrives. Nothing waiting, the end and
// a failure all give an empty string.
std::string readSome(InputStream& input) {
  std::uint8_t buffer[64];
  input.waitForActivity(5s);
  const std::ptrdiff_t n = input.read(buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, buffer + n) : std::string();
}

TEST(SocketStream, BytesCrossAndTheEndFollowsTheWritersClose) {
  Connected c = connectedPair();
  std::uint8_t buffer[16];
  EXPECT_EQ(c.b.input->read(buffer, sizeof buffer), 0);  // nothing yet, still open
  EXPECT_EQ(c.b.input->status(), StreamStatus::open);

  const std::string hello = "hello";
  EXPECT_EQ(c.a.output->write(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()), 5);
  EXPECT_EQ(readSome(*c.b.input), "hello");

  c.a.output->close();
  EXPECT_EQ(c.a.output->status(), StreamStatus::closed);
  c.b.input->waitForActivity(5s);
  EXPECT_EQ(c.b.input->read(buffer, sizeof buffer), 0);
  EXPECT_EQ(c.b.input->status(), StreamStatus::atEnd);
  EXPECT_FALSE(c.b.input->error());
}

TEST(SocketStream, WritingToAVanishedPeerFailsWithItsError) {
  Connected c = connectedPair();
  c.b = {};  // both of b's ends released: the descriptor closes
  const std::vector<std::uint8_t> bytes(1024, 7);
  std::ptrdiff_t result = 0;
  // Stops at the first failure; the 100 tries only bound the loop.
  for (int i = 0; i < 100 && result >= 0; ++i) result = c.a.output->write(bytes.data(), bytes.size());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(c.a.output->status(), StreamStatus::error);
  ASSERT_TRUE(c.a.output->error());
  EXPECT_EQ(c.a.output->error()->code(), EPIPE);
}

TEST(SocketStream, AFullSocketAcceptsNothingRatherThanBlocking) {
  Connected c = connectedPair();
  const std::vector<std::uint8_t> bytes(65536, 1);
  std::ptrdiff_t result = 1;
  // Nobody reads from b, so the socket buffers fill. Partial counts keep the loop going, and it
  // stops at the first 0 or -1.
  for (int i = 0; i < 10'000 && result > 0; ++i) result = c.a.output->write(bytes.data(), bytes.size());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c.a.output->status(), StreamStatus::open);
}

TEST(SocketStream, ClosedEndsRefuseWork) {
  Connected c = connectedPair();
  c.b.input->close();
  c.a.output->close();
  std::uint8_t byte = 0;
  EXPECT_EQ(c.b.input->read(&byte, 1), -1);
  EXPECT_EQ(c.a.output->write(&byte, 1), -1);
  EXPECT_EQ(c.b.input->status(), StreamStatus::closed);
}

}  // namespace
}  // namespace platform::stream
