/*
 * Exercises the bound pair through its public interface, from one thread for the exact counts and
 * from two for ordering. The single-threaded tests fill, drain and close the ends in a chosen
 * order and check the returned count against the status after each step. The threaded one sends
 * far more than the buffer holds, so it passes only if bytes survive many refills in order.
 */
#include "Platform/stream/bound_pair.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace platform::stream {
namespace {

struct OpenPair {
  OpenPair(std::size_t size = boundPairDefaultBufferSize) : pair(makeBoundStreamPair(size)) {
    pair.input->open();
    pair.output->open();
  }
  BoundStreamPair pair;
};

// The i / 251 term shifts the sequence so that it does not simply repeat every 256 bytes: byte 0
// is 0, while byte 256 is 1792 + 1, which is 1 after the cast. A block delivered from the wrong
// offset therefore shows up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(BoundStreamPair, BufferHoldsExactlyItsSizeThenWritesReturnZero) {
  OpenPair p;
  const auto bytes = pattern(200'000);
  EXPECT_EQ(p.pair.output->write(bytes.data(), bytes.size()), 131'072);
  EXPECT_FALSE(p.pair.output->hasSpaceAvailable());
  EXPECT_EQ(p.pair.output->write(bytes.data(), 1), 0);
  std::vector<std::uint8_t> got(65'536);
  EXPECT_EQ(p.pair.input->read(got.data(), got.size()), 65'536);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
  // The ring wraps: what is written now follows in order.
  EXPECT_EQ(p.pair.output->write(bytes.data() + 131'072, 68'928), 65'536);
  std::vector<std::uint8_t> rest(200'000);
  EXPECT_EQ(p.pair.input->read(rest.data(), rest.size()), 131'072);
  // The first 65,536 bytes are already consumed, so the full buffer now starts at that offset of
  // the pattern and runs to 196,608.
  EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 131'072, bytes.begin() + 65'536));
}

TEST(BoundStreamPair, ReaderSeesEndOnlyAfterDrainingAClosedWriter) {
  OpenPair p;
  const auto bytes = pattern(10);
  std::uint8_t buffer[16];
  EXPECT_EQ(p.pair.input->read(buffer, sizeof buffer), 0);
  EXPECT_EQ(p.pair.input->status(), StreamStatus::open);
  ASSERT_EQ(p.pair.output->write(bytes.data(), bytes.size()), 10);
  p.pair.output->close();
  // Ten bytes still wait, so the writer's close must not show as the end yet.
  EXPECT_EQ(p.pair.input->status(), StreamStatus::open);
  EXPECT_EQ(p.pair.input->read(buffer, sizeof buffer), 10);
  EXPECT_EQ(p.pair.input->status(), StreamStatus::atEnd);
  EXPECT_EQ(p.pair.input->read(buffer, sizeof buffer), 0);
}

TEST(BoundStreamPair, WritesFailOnceTheReaderCloses) {
  OpenPair p;
  const auto bytes = pattern(10);
  ASSERT_EQ(p.pair.output->write(bytes.data(), bytes.size()), 10);
  p.pair.input->close();
  EXPECT_EQ(p.pair.input->status(), StreamStatus::closed);
  EXPECT_EQ(p.pair.output->write(bytes.data(), bytes.size()), -1);
  EXPECT_EQ(p.pair.output->status(), StreamStatus::error);
  ASSERT_TRUE(p.pair.output->error().has_value());
  EXPECT_EQ(p.pair.output->error()->code(), 32);
}

TEST(BoundStreamPair, UnopenedOrClosedEndsRefuse) {
  auto pair = makeBoundStreamPair(8);
  std::uint8_t byte = 1;
  EXPECT_EQ(pair.output->write(&byte, 1), -1);
  EXPECT_EQ(pair.input->read(&byte, 1), -1);
  EXPECT_EQ(pair.input->status(), StreamStatus::notOpen);
  pair.output->open();
  pair.output->close();
  EXPECT_EQ(pair.output->write(&byte, 1), -1);
  EXPECT_EQ(pair.output->status(), StreamStatus::closed);
}

TEST(BoundStreamPair, CarriesBytesInOrderAcrossThreads) {
  // With room for 1000 bytes and writes of up to 777, a second write before any read can take only
  // 223, so partial counts and wrapping both occur.
  OpenPair p(1000);
  const auto bytes = pattern(300'000);
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = p.pair.output->write(bytes.data() + sent, std::min<std::size_t>(777, bytes.size() - sent));
      ASSERT_GE(n, 0);
      sent += static_cast<std::size_t>(n);
      if (n == 0) std::this_thread::yield();
    }
    p.pair.output->close();
  });
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (p.pair.input->status() != StreamStatus::atEnd && std::chrono::steady_clock::now() < deadline) {
    const auto n = p.pair.input->read(buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    // Zero here means nothing is waiting yet; the loop ends on the status, not on an empty read.
    if (n == 0) p.pair.input->waitForActivity(std::chrono::milliseconds(5));
    got.insert(got.end(), buffer, buffer + n);
  }
  writer.join();
  EXPECT_EQ(got, bytes);
}

}  // namespace
}  // namespace platform::stream
