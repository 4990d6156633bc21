// The line assembly of an owned-host read: bytes arrive in chunks of any size and form exactly
// one line, ended by one 0x0A byte, of at most `maximum` bytes with the newline. Pure state, no
// I/O, so the connection and its fuzz target share it.
//
//   OwnedReadLine line(4096);
//   connection.receive(1, line.nextRequest(), ...);
//   switch (line.append(chunk, atEnd, hadError)) { case OwnedReadLine::Step::line: use(line.take()); ... }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::transport {

class OwnedReadLine {
 public:
  static constexpr std::size_t readChunk = 8192;

  enum class Step {
    needMore,      // ask for nextRequest() more bytes
    line,          // take() holds the line
    tooLong,       // more than `maximum` bytes without a newline in reach
    trailing,      // bytes after the newline
    endOfStream,   // the peer ended its stream before a newline
    networkError,  // the chunk came with an error and no newline
  };

  explicit OwnedReadLine(std::size_t maximum) : maximum_(maximum) {}

  // At most 8,192 and at most one byte more than the room left, so an over-long line shows.
  std::size_t nextRequest() const noexcept;
  Step append(std::string_view chunk, bool atEnd, bool hadError);
  // The line without its newline, copied out; valid after append() returned Step::line.
  std::string take();

 private:
  std::size_t maximum_;
  std::string bytes_;
  std::size_t newline_ = std::string::npos;
};

}  // namespace kivo::transport
