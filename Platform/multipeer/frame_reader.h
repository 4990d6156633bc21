// Cuts a byte stream into frames: a 4-byte big-endian length, then that many bytes. A length
// of zero or above the limit is a fault that ends the reader for good; no body is buffered
// beyond the limit, so a peer cannot make this side hold more than one frame's bytes.
//
//   FrameReader reader(limits.maximumFrameBytes);
//   reader.append(received);
//   while (auto frame = reader.next()) handle(*frame);
//   if (reader.failed()) close();
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Support/base64/base64.h"

namespace platform::multipeer {

inline constexpr std::size_t frameHeaderSize = 4;

// The header and body of one frame; nullopt for a body larger than `maximum` or empty.
std::optional<support::Bytes> encodeFrame(std::span<const std::uint8_t> body, std::size_t maximum);

class FrameReader {
 public:
  explicit FrameReader(std::size_t maximumFrameBytes) : maximum_(maximumFrameBytes) {}

  void append(std::span<const std::uint8_t> bytes);
  // The next complete frame body, if one is buffered and no fault was seen.
  std::optional<support::Bytes> next();
  bool failed() const noexcept { return failed_; }
  std::size_t buffered() const noexcept { return buffer_.size() - offset_; }

 private:
  std::size_t maximum_;
  support::Bytes buffer_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace platform::multipeer
