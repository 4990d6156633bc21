// For tests only: byte streams that behave as a test scripts them, to reach the cases a real
// stream rarely shows (one byte per write, a write that never makes room, a failed read without
// an error object). Not thread-safe: each stub is used from one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Platform/stream/byte_stream.h"

namespace platform::stream::testing {

// An output stream that accepts at most `acceptPerCall` bytes per write (0: none), or, once
// `failWrites` is set, reports -1. `status` and `error` are what the test sets.
class StubOutputStream final : public OutputStream {
 public:
  std::size_t acceptPerCall = SIZE_MAX;
  bool failWrites = false;
  StreamStatus currentStatus = StreamStatus::open;
  std::optional<support::DomainError> ownError;
  std::vector<std::uint8_t> written;
  std::size_t writeCalls = 0;

  void open() override { currentStatus = StreamStatus::open; }
  std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) override {
    ++writeCalls;
    if (failWrites) return -1;
    const std::size_t n = std::min(length, acceptPerCall);
    written.insert(written.end(), bytes, bytes + n);
    return static_cast<std::ptrdiff_t>(n);
  }
  bool hasSpaceAvailable() const override { return acceptPerCall > 0 && !failWrites; }
  StreamStatus status() const override { return currentStatus; }
  std::optional<support::DomainError> error() const override { return ownError; }
  void close() override { currentStatus = StreamStatus::closed; }
};

// An input stream that plays a script of reads: each step hands out its bytes (whole, or
// cut to the reader's maximum with the rest kept for the next read), or fails the read with
// -1 and the step's error, if any. After the last step the stream is at its end.
class StubInputStream final : public InputStream {
 public:
  struct Step {
    std::vector<std::uint8_t> bytes;
    bool fail = false;
    std::optional<support::DomainError> error;
  };

  void chunk(std::vector<std::uint8_t> bytes) { steps_.push_back({std::move(bytes), false, std::nullopt}); }
  void failure(std::optional<support::DomainError> error = std::nullopt) {
    steps_.push_back({{}, true, std::move(error)});
  }

  int opens = 0;
  int closes = 0;

  void open() override {
    ++opens;
    if (status_ == StreamStatus::notOpen) status_ = StreamStatus::open;
  }
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t maximum) override {
    if (status_ != StreamStatus::open) return -1;
    if (steps_.empty()) {
      status_ = StreamStatus::atEnd;
      return 0;
    }
    Step& step = steps_.front();
    if (step.fail) {
      status_ = StreamStatus::error;
      error_ = step.error;
      steps_.pop_front();
      return -1;
    }
    const std::size_t n = std::min(maximum, step.bytes.size());
    std::copy_n(step.bytes.begin(), n, buffer);
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (step.bytes.empty()) steps_.pop_front();
    if (steps_.empty()) status_ = StreamStatus::atEnd;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool hasBytesAvailable() const override { return !steps_.empty(); }
  StreamStatus status() const override { return status_; }
  std::optional<support::DomainError> error() const override { return error_; }
  void close() override {
    ++closes;
    status_ = StreamStatus::closed;
  }
  void waitForActivity(std::chrono::nanoseconds) override {}

 private:
  std::deque<Step> steps_;
  StreamStatus status_ = StreamStatus::notOpen;
  std::optional<support::DomainError> error_;
};

}  // namespace platform::stream::testing
