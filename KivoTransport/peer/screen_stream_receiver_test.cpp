/*
 * Checks a receiver's frames, errors and end, first against scripted streams and then over a real
 * bound pair. `Reports` builds the receiver, and its callbacks record everything under one mutex
 * from the receiver's thread. Tests start the receiver, wait for its finish and only then compare,
 * since the finish is the last thing reported; the order of frame, error and finish is kept in one
 * event list.
 */
#include "KivoTransport/peer/screen_stream_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KivoProtocol/screen/testing/screen_test_support.h"
#include "Platform/stream/bound_pair.h"
#include "Platform/stream/testing/stub_streams.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;
using namespace kivo::testing;
using platform::multipeer::MCPeerID;
using platform::stream::testing::StubInputStream;

// What a receiver reported, with a bounded wait for its end.
class Reports {
 public:
  // The callbacks hold a plain pointer to this object, so it must outlive the receiver's loop;
  // waiting for the finish ensures that no callback follows.
  std::shared_ptr<ScreenStreamReceiver> receiverFor(std::shared_ptr<platform::stream::InputStream> stream,
                                                    const MCPeerID& peer) {
    return std::make_shared<ScreenStreamReceiver>(
        std::move(stream), peer,
        [this](KivoScreenStreamFramePacket packet, MCPeerID from) {
          std::lock_guard lock(mutex_);
          sequences_.push_back(packet.header.sequence);
          payloads_.push_back(std::move(packet.jpegData));
          peers_.push_back(from);
          events_.push_back("frame");
        },
        [this](std::string text) {
          std::lock_guard lock(mutex_);
          errors_.push_back(std::move(text));
          events_.push_back("error");
        },
        [this] {
          std::lock_guard lock(mutex_);
          ++finishes_;
          events_.push_back("finish");
          // Notifying under the lock keeps the waiter from returning, and this object from being
          // destroyed, while the callback still uses the condition variable.
          changed_.notify_all();
        });
  }

  bool waitForFinish(std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return finishes_ > 0; });
  }

  std::vector<std::int64_t> sequences() { return locked(sequences_); }
  std::vector<std::string> errors() { return locked(errors_); }
  std::vector<std::string> events() { return locked(events_); }
  std::vector<MCPeerID> peers() { return locked(peers_); }
  std::vector<support::Bytes> payloads() { return locked(payloads_); }
  int finishes() {
    std::lock_guard lock(mutex_);
    return finishes_;
  }

 private:
  template <class T>
  T locked(const T& value) {
    // The copy is made under the lock, so the caller's result does not change when more reports
    // come.
    std::lock_guard lock(mutex_);
    return value;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> sequences_;
  std::vector<support::Bytes> payloads_;
  std::vector<MCPeerID> peers_;
  std::vector<std::string> errors_;
  std::vector<std::string> events_;
  int finishes_ = 0;
};

std::vector<std::uint8_t> framed(std::int64_t sequence, std::vector<std::uint8_t> payload = {1, 2, 3}) {
  return packetBytes({minimalHeader(sequence), support::Bytes(std::move(payload))});
}

// Takes `from` up to but not including `to`, so slices that share a bound join without gap or
// overlap.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)};
}

class ScreenStreamReceiverScripted : public ::testing::Test {
 protected:
  const MCPeerID peer{"Ada's iPhone"};
  std::shared_ptr<StubInputStream> stream = std::make_shared<StubInputStream>();
  Reports reports;

  void run() {
    auto receiver = reports.receiverFor(stream, peer);
    receiver->start();
    ASSERT_TRUE(reports.waitForFinish());
    EXPECT_EQ(reports.finishes(), 1);
    // The loop closes the stream before it reports the finish, so the count is settled by now.
    EXPECT_EQ(stream->closes, 1);
  }
};

TEST_F(ScreenStreamReceiverScripted, APacketSplitAcrossThreeReadsIsOneFrame) {
  const auto packet = framed(5, {9, 8, 7, 6});
  // Cuts after bytes 3 and 40 leave the packet incomplete twice; the receiver must keep both parts
  // until the third read.
  stream->chunk(slice(packet, 0, 3));
  stream->chunk(slice(packet, 3, 40));
  stream->chunk(slice(packet, 40, packet.size()));
  run();
  EXPECT_EQ(reports.sequences(), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(reports.payloads(), (std::vector<support::Bytes>{support::Bytes(std::vector<std::uint8_t>{9, 8, 7, 6})}));
  EXPECT_EQ(reports.peers().at(0), peer);
  EXPECT_EQ(reports.events(), (std::vector<std::string>{"frame", "finish"}));
}

// One read can hold more than one packet, so the buffer must be drained until no whole one is
// left.
TEST_F(ScreenStreamReceiverScripted, TwoPacketsInOneReadAreTwoFramesInOrder) {
  auto both = framed(1);
  const auto second = framed(2);
  both.insert(both.end(), second.begin(), second.end());
  stream->chunk(both);
  run();
  EXPECT_EQ(reports.sequences(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(reports.errors().empty());
}

TEST_F(ScreenStreamReceiverScripted, ReadFailuresEndTheLoopWithOneError) {
  struct Case {
    const char* name;
    std::optional<support::DomainError> error;
    std::string expected;
  };
  // Without an error object the receiver builds the text from the peer's name; with one it passes
  // on the error's own sentence unchanged.
  const Case cases[] = {
      {"without an error object", std::nullopt, "Screen stream closed unexpectedly for Ada's iPhone"},
      {"with the stream's error", support::DomainError("NSPOSIXErrorDomain", 54, "Connection reset by peer"),
       "Connection reset by peer"},
  };
  for (const Case& c : cases) {
    auto script = std::make_shared<StubInputStream>();
    script->chunk(framed(1));
    script->failure(c.error);
    script->chunk(framed(2));  // never read
    Reports seen;
    auto receiver = seen.receiverFor(script, peer);
    receiver->start();
    ASSERT_TRUE(seen.waitForFinish()) << c.name;
    EXPECT_EQ(seen.events(), (std::vector<std::string>{"frame", "error", "finish"})) << c.name;
    EXPECT_EQ(seen.errors(), (std::vector<std::string>{c.expected})) << c.name;
    EXPECT_EQ(script->closes, 1) << c.name;
  }
}

TEST_F(ScreenStreamReceiverScripted, ABadMagicIsReportedAndReadingGoesOn) {
  auto bad = framed(1);
  // Breaks the first byte only; the rest of that packet must vanish too, with one error and no
  // frame.
  bad[0] = 'X';
  stream->chunk(bad);
  stream->chunk(framed(2));
  run();
  EXPECT_EQ(
      reports.errors(),
      (std::vector<std::string>{"Screen stream decode failed for Ada's iPhone: Invalid screen stream packet magic"}));
  EXPECT_EQ(reports.sequences(), (std::vector<std::int64_t>{2}));
}

TEST_F(ScreenStreamReceiverScripted, AnUnfinishedPacketAtTheEndIsDroppedSilently) {
  const auto packet = framed(1);
  stream->chunk(slice(packet, 0, packet.size() - 1));
  run();
  EXPECT_EQ(reports.events(), (std::vector<std::string>{"finish"}));
}

// Over a real bound pair, written from another thread with the codec.
class ScreenStreamReceiverBound : public ::testing::Test {
 protected:
  const MCPeerID peer{"Ada's iPhone"};
  // At 4,096 bytes the pair is smaller than the two large payloads below, so writing them can
  // finish only while the receiver reads.
  platform::stream::BoundStreamPair pair = platform::stream::makeBoundStreamPair(4096);
  Reports reports;

  void writeRaw(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::ptrdiff_t n = pair.output->write(bytes.data() + at, bytes.size() - at);
      // A negative result must stop here, since the cast below would turn it into a huge offset.
      ASSERT_GE(n, 0);
      if (n == 0) std::this_thread::sleep_for(1ms);
      at += static_cast<std::size_t>(n);
    }
  }
};

TEST_F(ScreenStreamReceiverBound, ABadHeaderBetweenGoodPacketsCostsOneFrame) {
  pair.output->open();
  auto receiver = reports.receiverFor(pair.input, peer);
  receiver->start();
  // Once running, the loop keeps the receiver alive on its own.
  for (int i = 0; i < 500 && !receiver->isRunning(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(receiver->isRunning());
  std::weak_ptr<ScreenStreamReceiver> weak = receiver;
  // From here only the loop's thread keeps the receiver, which it does once running; the weak
  // pointer shows later whether it lets go.
  receiver.reset();

  std::thread writer([&] {
    // An exception that left the thread would end the whole process, so it is turned into a test
    // failure inside.
    try {
      KivoScreenStreamFramePacket first{minimalHeader(1), support::Bytes(std::vector<std::uint8_t>(10'000, 0xAB))};
      KivoScreenStreamCodec::appendPacketData(first, *pair.output);
      // This header fails to decode, yet its 5,000 payload bytes must be skipped with it for the
      // next packet to be found.
      writeRaw(handMadePacket(R"({"height":1,"mode":"display","sequence":99,"source":"camera",)"
                              R"("timestamp":"2026-03-01T09:30:05Z","width":1})",
                              std::vector<std::uint8_t>(5000, 0xCD)));
      KivoScreenStreamFramePacket second{minimalHeader(2), support::Bytes(std::vector<std::uint8_t>(3, 1))};
      KivoScreenStreamCodec::appendPacketData(second, *pair.output);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    // Outside the try block, so the receiver reaches its end even after a failed write.
    pair.output->close();
  });
  writer.join();
  ASSERT_TRUE(reports.waitForFinish());
  EXPECT_EQ(reports.events(), (std::vector<std::string>{"frame", "error", "frame", "finish"}));
  EXPECT_EQ(reports.sequences(), (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(reports.errors().size(), 1u);
  EXPECT_EQ(reports.errors()[0].rfind("Screen stream decode failed for Ada's iPhone: ", 0), 0u) << reports.errors()[0];
  EXPECT_EQ(reports.payloads().at(0).size(), 10'000u);
  EXPECT_EQ(pair.input->status(), platform::stream::StreamStatus::closed);
  // The thread still holds the receiver while it reports the finish, so its release is awaited for
  // up to 5 seconds.
  for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak.expired());
}

TEST_F(ScreenStreamReceiverBound, ClosingTheStreamEndsTheLoopWithoutAnError) {
  auto receiver = reports.receiverFor(pair.input, peer);
  receiver->start();
  // Waits for the loop first, so the close meets a running reader.
  for (int i = 0; i < 500 && !receiver->isRunning(); ++i) std::this_thread::sleep_for(1ms);
  pair.input->close();
  ASSERT_TRUE(reports.waitForFinish());
  EXPECT_EQ(reports.events(), (std::vector<std::string>{"finish"}));
}

}  // namespace
}  // namespace kivo::transport
