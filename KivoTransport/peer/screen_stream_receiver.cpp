/*
 * Reads a stream on a detached thread, gathers the bytes in a buffer and cuts complete packets out
 * of it after every successful read. Packets and decode errors go to the callbacks from that same
 * thread, and a decode error does not stop the loop. An end, a close or a failed read leads to one
 * shared exit that drops leftovers, closes the stream and then reports the finish.
 */
#include "KivoTransport/peer/screen_stream_receiver.h"

#include <pthread.h>

#include <thread>
#include <vector>

#include "KivoProtocol/screen/packet_drain.h"
#include "Support/text/escaped_peer_text.h"

namespace kivo::transport {

namespace {

bool ended(platform::stream::StreamStatus status) {
  using platform::stream::StreamStatus;
  return status == StreamStatus::atEnd || status == StreamStatus::closed || status == StreamStatus::error;
}

}  // namespace

ScreenStreamReceiver::ScreenStreamReceiver(std::shared_ptr<platform::stream::InputStream> input,
                                           platform::multipeer::MCPeerID from, FrameCallback onFrame,
                                           ErrorCallback onError, FinishCallback onFinish)
    : stream(std::move(input)),
      peer(std::move(from)),
      onFrame_(std::move(onFrame)),
      onError_(std::move(onError)),
      onFinish_(std::move(onFinish)) {}

void ScreenStreamReceiver::start() {
  std::thread([weak = weak_from_this()] {
    (void)pthread_setname_np(pthread_self(), std::string(threadName).c_str());
    if (auto self = weak.lock()) self->readLoop();
  }).detach();
}

void ScreenStreamReceiver::readLoop() {
  // Lets one loop in: a second thread returns here before it touches the stream or buffer.
  if (running_.exchange(true)) return;
  stream->open();
  std::vector<std::uint8_t> chunk(chunkSize);
  const auto deliver = [this](KivoScreenStreamFramePacket&& packet) { onFrame_(std::move(packet), peer); };
  const auto report = [this](const std::string& description) {
    onError_("Screen stream decode failed for " + support::text::escapedPeerText(peer.displayName()) + ": " +
             support::text::escapedPeerText(description));
  };
  while (!ended(stream->status())) {
    const std::ptrdiff_t n = stream->read(chunk.data(), chunk.size());
    if (n > 0) {
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
      drainScreenStreamPackets(buffer_, deliver, report);
      continue;
    }
    if (n < 0) {
      const auto error = stream->error();
      onError_(error ? error->sentence()
                     : "Screen stream closed unexpectedly for " + support::text::escapedPeerText(peer.displayName()));
      break;
    }
    // An end found by this very read is caught here instead of after a wait of up to 100 ms.
    if (ended(stream->status())) break;
    stream->waitForActivity(idleWait);
  }
  // Bytes of an unfinished packet are dropped with the stream.
  buffer_.clear();
  stream->close();
  onFinish_();
  // Cleared after the finish callback, which therefore still sees `isRunning()` as true.
  running_.store(false);
}

}  // namespace kivo::transport
