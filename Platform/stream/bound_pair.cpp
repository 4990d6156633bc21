/*
 * Joins a writer and a reader in one process through a ring of bytes. makeBoundStreamPair() gives
 * both ends the same Shared, which lives until the last of them is gone. write() and read() move
 * what fits or what is there and return 0 rather than wait for the other end; a reader that wants
 * to wait calls waitForActivity(). An end must be opened before it transfers, and a close is
 * final.
 */
#include "Platform/stream/bound_pair.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::stream {

namespace {

support::DomainError readerClosedError() {
  // POSIX EPIPE: the reading end is gone.
  return support::DomainError("NSPOSIXErrorDomain", 32, "The operation couldn\u2019t be completed. Broken pipe");
}

// The buffer both ends share: a ring of fixed capacity.
struct Shared {
  // At least one byte, because positions are taken modulo the ring size and 0 would divide by
  // zero.
  explicit Shared(std::size_t capacity) : ring(std::max<std::size_t>(capacity, 1)) {}

  // Guards all the fields below; both ends take it for each look or change.
  std::mutex mutex;
  std::condition_variable activity;
  std::vector<std::uint8_t> ring;
  std::size_t head = 0;  // next byte to read
  // Between 0 and the ring size. It tells full from empty, and the write position follows from it:
  // with size 8, head 6 and count 4 the bytes lie at 6, 7, 0, 1 and the next goes to 2.
  std::size_t count = 0;
  bool inputOpened = false;
  bool inputClosed = false;
  bool outputOpened = false;
  bool outputClosed = false;
  bool outputFailed = false;
};

class BoundInput final : public InputStream {
 public:
  explicit BoundInput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~BoundInput() override { close(); }

  void open() override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->inputClosed) shared_->inputOpened = true;
  }

  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t maximum) override {
    std::lock_guard lock(shared_->mutex);
    Shared& s = *shared_;
    if (!s.inputOpened || s.inputClosed) return -1;
    const std::size_t n = std::min(maximum, s.count);
    // The part before the ring wraps. With size 8, head 6 and n 4, two bytes come from 6 and 7,
    // two from 0 and 1, and head becomes 2.
    const std::size_t first = std::min(n, s.ring.size() - s.head);
    std::memcpy(buffer, s.ring.data() + s.head, first);
    std::memcpy(buffer + first, s.ring.data(), n - first);
    s.head = (s.head + n) % s.ring.size();
    s.count -= n;
    if (n > 0) s.activity.notify_all();
    return static_cast<std::ptrdiff_t>(n);
  }

  bool hasBytesAvailable() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->count > 0;
  }

  StreamStatus status() const override {
    std::lock_guard lock(shared_->mutex);
    const Shared& s = *shared_;
    if (s.inputClosed) return StreamStatus::closed;
    if (!s.inputOpened) return StreamStatus::notOpen;
    // Bytes still buffered keep the stream open after the writer closes; the end shows only once
    // they are read.
    if (s.count == 0 && s.outputClosed) return StreamStatus::atEnd;
    return StreamStatus::open;
  }

  std::optional<support::DomainError> error() const override { return std::nullopt; }

  void close() override {
    std::lock_guard lock(shared_->mutex);
    shared_->inputClosed = true;
    // Unread bytes are dropped, and a later write() fails.
    shared_->count = 0;
    shared_->activity.notify_all();
  }

  void waitForActivity(std::chrono::nanoseconds limit) override {
    std::unique_lock lock(shared_->mutex);
    // The condition is tested before waiting, so buffered bytes or a closed end return at once. A
    // timeout looks the same to the caller, who must check the state.
    shared_->activity.wait_for(lock, limit, [&] {
      const Shared& s = *shared_;
      return s.count > 0 || s.outputClosed || s.inputClosed;
    });
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class BoundOutput final : public OutputStream {
 public:
  explicit BoundOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~BoundOutput() override { close(); }

  void open() override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->outputClosed) shared_->outputOpened = true;
  }

  std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) override {
    std::lock_guard lock(shared_->mutex);
    Shared& s = *shared_;
    if (!s.outputOpened || s.outputClosed) return -1;
    if (s.inputClosed) {
      s.outputFailed = true;
      return -1;
    }
    // Takes what fits and may return less than `length`. With size 8, head 6, count 1 and 5 bytes
    // to write, tail is 7: one byte goes there and four to 0 through 3.
    const std::size_t n = std::min(length, s.ring.size() - s.count);
    const std::size_t tail = (s.head + s.count) % s.ring.size();
    const std::size_t first = std::min(n, s.ring.size() - tail);
    std::memcpy(s.ring.data() + tail, bytes, first);
    std::memcpy(s.ring.data(), bytes + first, n - first);
    s.count += n;
    if (n > 0) s.activity.notify_all();
    return static_cast<std::ptrdiff_t>(n);
  }

  bool hasSpaceAvailable() const override {
    std::lock_guard lock(shared_->mutex);
    // False for a full ring and for a closed reader alike; status() tells them apart.
    return !shared_->inputClosed && shared_->count < shared_->ring.size();
  }

  StreamStatus status() const override {
    std::lock_guard lock(shared_->mutex);
    const Shared& s = *shared_;
    if (s.outputClosed) return StreamStatus::closed;
    if (!s.outputOpened) return StreamStatus::notOpen;
    // A closed reader shows as an error at once, before a write has failed.
    if (s.outputFailed || s.inputClosed) return StreamStatus::error;
    return StreamStatus::open;
  }

  std::optional<support::DomainError> error() const override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->outputClosed && shared_->inputClosed) return readerClosedError();
    return std::nullopt;
  }

  void close() override {
    std::lock_guard lock(shared_->mutex);
    // The count is left alone, so the reader can still drain what was written.
    shared_->outputClosed = true;
    shared_->activity.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

BoundStreamPair makeBoundStreamPair(std::size_t bufferSize) {
  auto shared = std::make_shared<Shared>(bufferSize);
  return {std::make_shared<BoundInput>(shared), std::make_shared<BoundOutput>(shared)};
}

}  // namespace platform::stream
