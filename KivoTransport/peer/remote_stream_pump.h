// Copies what a writer puts into a bound stream pair, in chunks of at most 65,536 bytes, into
// sealed `streamData` payloads on one authenticated remote connection. Its loop holds a thread
// of its own for the stream's whole life (dispatch queues share a fixed pool), and reads on
// only while the connection has at most two frames unsent, so the pair's buffer stays the
// writer's only run-ahead and a stalled network shows up as a full pair to the writer.
//
// It ends once: when the writer has closed and every byte was sent, or when its input is
// closed (by the link, or because its connection closed); then `onFinish` runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Platform/stream/byte_stream.h"

namespace kivo::transport {

class RemoteConnection;

class RemoteStreamPump : public std::enable_shared_from_this<RemoteStreamPump> {
 public:
  static constexpr std::size_t chunkSize = 65'536;
  // Frames the connection may hold unsent before the pump stops reading.
  static constexpr std::size_t maximumUnsentFrames = 2;

  RemoteStreamPump(std::shared_ptr<platform::stream::InputStream> input, std::string streamName,
                   std::shared_ptr<RemoteConnection> connection, std::function<void()> onFinish);

  const std::shared_ptr<platform::stream::InputStream> input;
  const std::string streamName;
  const std::shared_ptr<RemoteConnection> connection;

  // Starts the copy loop on its own thread; a second call while it runs does nothing.
  void start();
  bool running() const noexcept { return running_.load(); }

 private:
  void copyLoop();

  std::function<void()> onFinish_;
  std::atomic<bool> running_{false};
};

}  // namespace kivo::transport
