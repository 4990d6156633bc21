// A screen stream between two processes over a Unix socket: the testdata writer makes packets
// with the codec (and one whose header does not decode), this process reads them with a
// receiver. Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KivoTransport/peer/screen_stream_receiver.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"
#include "Platform/stream/socket_stream.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;

bool payloadMatches(const KivoScreenStreamFramePacket& packet) {
  const std::int64_t n = packet.header.sequence;
  // Payload sizes grow from 7,919 bytes at n = 1 to 316,760 at n = 40, below the modulus; from n =
  // 9 (71,271) a payload is larger than one 65,536-byte read.
  if (packet.payloadByteCount() != static_cast<std::size_t>(n * 7919 % 400000)) return false;
  for (std::size_t i = 0; i < packet.payloadByteCount(); ++i) {
    // The byte depends on frame and position: for n = 5 the payload starts 5, 6, 7 and wraps to 0
    // at i = 251, so bytes shifted by one or taken from the next frame show.
    if (packet.jpegData[i] != static_cast<std::uint8_t>((n + static_cast<std::int64_t>(i)) & 0xFF)) return false;
  }
  return true;
}

TEST(ScreenStreamProcess, EveryGoodFrameArrivesInOrderWithOneErrorAndOneEnd) {
  constexpr int frames = 40;
  int fds[2] = {-1, -1};
  // Both ends close on exec, so the child keeps only the one passed to it as standard output.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  platform::fs::UniqueFd ours(fds[0]);
  platform::fs::UniqueFd theirs(fds[1]);

  // The receiver's thread fills the results below while the test waits, hence one mutex for them.
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::int64_t> sequences;
  std::vector<std::string> errors;
  int finishes = 0;
  bool payloadsMatch = true;

  auto streams = platform::stream::makeSocketStreams(std::move(ours));
  streams.output.reset();
  auto receiver = std::make_shared<ScreenStreamReceiver>(
      streams.input, platform::multipeer::MCPeerID("Writer"),
      [&](KivoScreenStreamFramePacket packet, platform::multipeer::MCPeerID) {
        std::lock_guard lock(mutex);
        // Checked on arrival and folded into one flag, so about 6.5 MB of payloads need not be
        // kept.
        payloadsMatch = payloadsMatch && payloadMatches(packet);
        sequences.push_back(packet.header.sequence);
      },
      [&](std::string text) {
        std::lock_guard lock(mutex);
        errors.push_back(std::move(text));
      },
      [&] {
        std::lock_guard lock(mutex);
        ++finishes;
        finished.notify_all();
      });
  receiver->start();

  platform::process::SpawnRequest request;
  request.executable = SCREEN_STREAM_WRITER;
  request.arguments = {std::to_string(frames)};
  request.environment = platform::process::currentEnvironment();
  request.standardOutput = theirs.get();
  request.deadline = std::chrono::steady_clock::now() + 10s;
  const auto spawned = platform::process::spawnProcess(request);
  ASSERT_TRUE(spawned.ok());
  theirs.reset();  // only the child holds its end now, so its exit ends the stream

  {
    std::unique_lock lock(mutex);
    const bool ended = finished.wait_for(lock, 30s, [&] { return finishes > 0; });
    // A writer that hangs is killed here, because the failed assertion below returns before the
    // wait for its exit.
    if (!ended) (void)platform::process::signalProcess(spawned.pid, SIGKILL);
    ASSERT_TRUE(ended);
  }
  // The stream's end alone does not prove success: a crashed writer ends it too, so the exit
  // status is checked.
  const auto exit = platform::process::waitExitUntil(spawned.pid, std::chrono::steady_clock::now() + 10s);
  ASSERT_EQ(exit.state, platform::process::WaitResult::State::reaped);
  EXPECT_TRUE(WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0);

  std::lock_guard lock(mutex);
  std::vector<std::int64_t> expected;
  for (int n = 1; n <= frames; ++n) expected.push_back(n);
  EXPECT_EQ(sequences, expected);
  EXPECT_TRUE(payloadsMatch);
  // The bad packet yields one error and no gap: sequences still run from 1 to 40.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Screen stream decode failed for Writer: ", 0), 0u) << errors[0];
  EXPECT_EQ(finishes, 1);
}

}  // namespace
}  // namespace kivo::transport
