#include "Platform/dispatch/chunk_reader.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform::dispatch {

ChunkReader::ChunkReader(int fd, std::size_t chunkBytes, Handler handler, End end)
    : fd_(fd), chunkBytes_(chunkBytes), handler_(std::move(handler)), end_(end) {}

ChunkReader::~ChunkReader() { cancel(); }

fs::Status ChunkReader::start(std::string queueName) {
  auto source = ReadSource::start(fd_, makeSerialQueue(std::move(queueName)), [this] { readAvailable(); });
  if (!source) return source.error();
  std::optional<ReadSource> stopped;
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      stopped.emplace(std::move(*source));
    } else {
      source_.emplace(std::move(*source));
    }
  }
  // Outside the lock, as in cancel(): a running handler may be waiting for it.
  if (stopped) stopped->cancel();
  return fs::Status::success();
}

void ChunkReader::cancel() {
  std::optional<ReadSource> source;
  {
    std::lock_guard lock(mutex_);
    source = std::move(source_);
    source_.reset();
    ended_ = true;
  }
  // Outside the lock: cancelling waits for a running handler, which may be waiting for the lock.
  if (source) source->cancel();
}

void ChunkReader::readAvailable() {
  {
    // A reader cancelled before its source was kept reads nothing more.
    std::lock_guard lock(mutex_);
    if (ended_) {
      if (source_) source_->cancel();
      return;
    }
  }
  std::string chunk(chunkBytes_, '\0');
  const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
  if (n > 0) {
    chunk.resize(static_cast<std::size_t>(n));
    handler_(std::move(chunk));
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (end_ == End::reported) handler_(std::string());
  std::lock_guard lock(mutex_);
  ended_ = true;
  if (source_) source_->cancel();  // from inside the handler: returns at once
}

}  // namespace platform::dispatch
