// Whole frames over a connected stream socket. Reading is bounded before anything is
// allocated: a length word above the cap ends the connection instead of a large allocation,
// and the body buffer grows in steps as its bytes arrive, so memory follows the bytes a peer
// actually sent, never the length it announced. A reader may also bound the time from a
// frame's first byte to its last.
// Writing sends the prefix and the body in one gather write, without copying the body, and
// never raises SIGPIPE. Both block; callers own one reader and serialize their writers.
#pragma once

#include "Platform/xpc/message.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::xpc {

struct RawFrame {
    std::string header;
    Bytes rest;  // the bytes after the header; decodeFrame decides whether they are a body
};

using FrameBound = std::optional<std::chrono::steady_clock::duration>;

// Reads one frame. connectionInvalid at end of stream or on a socket error,
// messageTooLarge above kMaximumFrameBytes, protocolViolation for inconsistent lengths,
// timedOut when `completionBound` is given and the frame's last byte has not arrived within
// it of the first.
Result<RawFrame> readFrame(int fd, FrameBound completionBound = std::nullopt);

// Writes `prefix` (framePrefix) and then `body`.
Status writeFrame(int fd, std::string_view prefix, std::span<const std::uint8_t> body);

// The frame of a call, reply or failure, decoded; combines readFrame and decodeFrame.
Result<Frame> receiveFrame(int fd, FrameBound completionBound = std::nullopt);

}  // namespace platform::xpc
