/*
 * Puts a length in front of a body, and cuts such frames back out of a stream that arrives in
 * pieces of any size. append() adds at the end of one buffer and next() reads at offset_, so
 * taking a frame moves the offset and not the bytes behind it. After a bad length both methods do
 * nothing more.
 */
#include "Platform/multipeer/frame_reader.h"

namespace platform::multipeer {

std::optional<support::Bytes> encodeFrame(std::span<const std::uint8_t> body, std::size_t maximum) {
  // The last test keeps the length within the four header bytes when the caller's maximum is
  // larger than that.
  if (body.empty() || body.size() > maximum || body.size() > 0xFFFFFFFFu) return std::nullopt;
  support::Bytes frame;
  frame.reserve(frameHeaderSize + body.size());
  const auto length = static_cast<std::uint32_t>(body.size());
  // Highest byte first: a body of 258 bytes gets the header 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

void FrameReader::append(std::span<const std::uint8_t> bytes) {
  if (failed_) return;
  if (offset_ > 0 && offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<support::Bytes> FrameReader::next() {
  if (failed_ || buffered() < frameHeaderSize) return std::nullopt;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < frameHeaderSize; ++i) length = (length << 8) | buffer_[offset_ + i];
  // Judged from the header alone, before waiting for a body that might never be acceptable.
  if (length == 0 || length > maximum_) {
    failed_ = true;
    buffer_ = {};
    offset_ = 0;
    return std::nullopt;
  }
  // The header is known to be buffered, so this subtraction cannot wrap, while adding the header
  // size to the length could where std::size_t has 32 bits.
  if (buffered() - frameHeaderSize < length) return std::nullopt;
  const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(offset_ + frameHeaderSize);
  support::Bytes body(begin, begin + length);
  offset_ += frameHeaderSize + length;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > maximum_) {
    // Moves the unread rest to the front only after more than maximum_ bytes were consumed, so a
    // run of small frames does not shift the buffer each time.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  return body;
}

}  // namespace platform::multipeer
