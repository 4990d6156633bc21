// Reads one incoming screen stream (the multipeer stream a peer opens under the codec's channel
// name) and turns its bytes into frames. Reading and cutting run on a thread of the receiver's
// own for the stream's whole life, woken by the stream's readiness rather than a fixed sleep;
// frames, error texts and the end are reported from that thread, in stream order, and the end
// exactly once. A header that does not decode costs only its own frame.
//
//   auto receiver = std::make_shared<ScreenStreamReceiver>(stream, peer, onFrame, onError, onFinish);
//   receiver->start();   // runs until the stream ends, fails or is closed
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "KivoProtocol/screen/packet_codec.h"
#include "Platform/multipeer/peer_id.h"
#include "Platform/stream/byte_stream.h"

namespace kivo::transport {

class ScreenStreamReceiver : public std::enable_shared_from_this<ScreenStreamReceiver> {
 public:
  using FrameCallback = std::function<void(KivoScreenStreamFramePacket, platform::multipeer::MCPeerID)>;
  using ErrorCallback = std::function<void(std::string)>;
  using FinishCallback = std::function<void()>;

  static constexpr std::size_t chunkSize = 65'536;
  // The thread's name, for the system's tools (the platform keeps at most 15 characters).
  static constexpr std::string_view threadName = "kivo.screen.rx";
  // Longest wait for a stream that does not signal readiness; ready streams wake the reader at once.
  static constexpr std::chrono::milliseconds idleWait{100};

  // The three callbacks are required.
  ScreenStreamReceiver(std::shared_ptr<platform::stream::InputStream> stream, platform::multipeer::MCPeerID peer,
                       FrameCallback onFrame, ErrorCallback onError, FinishCallback onFinish);

  const std::shared_ptr<platform::stream::InputStream> stream;
  const platform::multipeer::MCPeerID peer;

  // Starts the read loop on its own thread. The thread holds the receiver weakly until it runs
  // (nothing happens if the receiver is gone by then), then strongly until the loop ends. A call
  // while a loop runs does nothing.
  void start();
  bool isRunning() const noexcept { return running_.load(); }

 private:
  void readLoop();

  FrameCallback onFrame_;
  ErrorCallback onError_;
  FinishCallback onFinish_;
  KivoScreenStreamBuffer buffer_;  // touched only by the loop's thread
  std::atomic<bool> running_{false};
};

}  // namespace kivo::transport
