// Byte streams in the shape the transport layers expect of the platform: an input stream that
// reads up to a length and an output stream that writes returning a count, each with open,
// status, error and close. Reads and writes never block: a read with nothing waiting returns
// 0 while the stream stays open, a write that finds no room returns 0; -1 reports a failure
// (status `error`, or a stream that is not open).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Support/error/domain_error.h"

namespace platform::stream {

enum class StreamStatus {
  notOpen,
  opening,
  open,
  reading,
  writing,
  atEnd,   // every byte has been read and the writer has closed its end
  closed,  // this end was closed
  error,
};

std::string_view describe(StreamStatus status);

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual void open() = 0;
  // Up to `maximum` bytes into `buffer`; 0 when nothing is waiting (or at end); -1 on failure.
  virtual std::ptrdiff_t read(std::uint8_t* buffer, std::size_t maximum) = 0;
  virtual bool hasBytesAvailable() const = 0;
  virtual StreamStatus status() const = 0;
  virtual std::optional<support::DomainError> error() const = 0;
  virtual void close() = 0;
  // Waits until a read may return something new (bytes, the end, a failure, a close) or
  // `limit` has passed. Readers poll with it instead of sleeping a fixed time.
  virtual void waitForActivity(std::chrono::nanoseconds limit);
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void open() = 0;
  // Up to `length` bytes from `bytes`; the count accepted, 0 when there is no room, -1 on failure.
  virtual std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) = 0;
  virtual bool hasSpaceAvailable() const = 0;
  virtual StreamStatus status() const = 0;
  virtual std::optional<support::DomainError> error() const = 0;
  virtual void close() = 0;
};

}  // namespace platform::stream
