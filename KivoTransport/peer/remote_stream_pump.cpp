/*
 * Moves bytes from an input stream to a remote connection on a detached thread, which holds the
 * pump alive until the copy ends. Each round checks for the stream's end first, then the
 * connection's backlog, then reads one chunk and sends it or waits. When the loop ends, the input
 * is closed, the running flag cleared and the finish callback called, in that order.
 */
#include "KivoTransport/peer/remote_stream_pump.h"

#include <chrono>
#include <thread>
#include <vector>

#include "KivoTransport/peer/remote_connection.h"

namespace kivo::transport {

namespace {
constexpr auto idlePoll = std::chrono::milliseconds(5);
constexpr auto backlogPoll = std::chrono::milliseconds(1);

bool finished(platform::stream::StreamStatus status) {
  return status == platform::stream::StreamStatus::atEnd || status == platform::stream::StreamStatus::closed;
}
}  // namespace

RemoteStreamPump::RemoteStreamPump(std::shared_ptr<platform::stream::InputStream> in, std::string name,
                                   std::shared_ptr<RemoteConnection> over, std::function<void()> onFinish)
    : input(std::move(in)), streamName(std::move(name)), connection(std::move(over)), onFinish_(std::move(onFinish)) {}

void RemoteStreamPump::start() {
  if (running_.exchange(true)) return;
  std::thread([self = shared_from_this()] { self->copyLoop(); }).detach();
}

void RemoteStreamPump::copyLoop() {
  input->open();
  std::vector<std::uint8_t> buffer(chunkSize);
  while (!finished(input->status())) {
    // With 2 frames unsent it still reads; at 3 it sleeps, rechecking the stream so a close ends
    // the wait.
    if (connection->connection->unsentCount() > maximumUnsentFrames) {
      std::this_thread::sleep_for(backlogPoll);
      continue;
    }
    const std::ptrdiff_t n = input->read(buffer.data(), buffer.size());
    if (n > 0) {
      connection->sendSealed(RemoteStreamDataPayload{streamName, support::Bytes(buffer.begin(), buffer.begin() + n)});
    } else if (n == 0) {
      input->waitForActivity(idlePoll);
    } else {
      break;
    }
  }
  input->close();
  running_.store(false);
  if (onFinish_) onFinish_();
}

}  // namespace kivo::transport
