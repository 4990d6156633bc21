#include "Platform/xpc/frame_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace platform::xpc {

namespace {

using Clock = std::chrono::steady_clock;

// The first step of a body's buffer; each later step doubles what has arrived.
constexpr std::size_t kFirstBodyStep = 64u << 10;

// Waits until `fd` is readable or `deadline` passes; false when it passed.
bool awaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd watched{fd, POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left + 1, 1000 * 60)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // let recv report the error
    }
}

enum class ReadOutcome { complete, closed, late };

// Fills `buffer` completely, each wait bounded by `deadline` when one is given.
ReadOutcome readExactly(int fd, void* buffer, std::size_t length, const std::optional<Clock::time_point>& deadline) {
    auto* cursor = static_cast<char*>(buffer);
    while (length > 0) {
        if (deadline && !awaitReadable(fd, *deadline)) return ReadOutcome::late;
        ssize_t count = ::recv(fd, cursor, length, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return ReadOutcome::closed;
        cursor += count;
        length -= static_cast<std::size_t>(count);
    }
    return ReadOutcome::complete;
}

XPCError failureOf(ReadOutcome outcome) {
    return outcome == ReadOutcome::late ? XPCError::timedOut : XPCError::connectionInvalid;
}

std::uint32_t bigEndianWord(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

Result<RawFrame> readFrame(int fd, FrameBound completionBound) {
    unsigned char word[4];
    // The bound starts with the frame, not before it: waiting for a next frame is the caller's.
    if (readExactly(fd, word, 1, std::nullopt) != ReadOutcome::complete) return XPCError::connectionInvalid;
    std::optional<Clock::time_point> deadline;
    if (completionBound) deadline = Clock::now() + *completionBound;
    if (ReadOutcome read = readExactly(fd, word + 1, 3, deadline); read != ReadOutcome::complete) return failureOf(read);
    const std::uint32_t length = bigEndianWord(word);
    if (length > kMaximumFrameBytes) return XPCError::messageTooLarge;
    if (length < 4) return XPCError::protocolViolation;
    if (ReadOutcome read = readExactly(fd, word, 4, deadline); read != ReadOutcome::complete) return failureOf(read);
    const std::uint32_t headerLength = bigEndianWord(word);
    if (headerLength == 0 || headerLength > kMaximumHeaderBytes || headerLength > length - 4) {
        return XPCError::protocolViolation;
    }
    RawFrame frame;
    frame.header.resize(headerLength);
    if (ReadOutcome read = readExactly(fd, frame.header.data(), headerLength, deadline); read != ReadOutcome::complete) {
        return failureOf(read);
    }
    const std::size_t bodyLength = length - 4 - headerLength;
    if (bodyLength > kMaximumBodyBytes) return XPCError::messageTooLarge;
    std::size_t received = 0;
    while (received < bodyLength) {
        const std::size_t step = std::min(bodyLength, std::max(kFirstBodyStep, received * 2));
        frame.rest.resize(step);
        if (ReadOutcome read = readExactly(fd, frame.rest.data() + received, step - received, deadline);
            read != ReadOutcome::complete) {
            return failureOf(read);
        }
        received = step;
    }
    return frame;
}

Status writeFrame(int fd, std::string_view prefix, std::span<const std::uint8_t> body) {
    iovec parts[2] = {{const_cast<char*>(prefix.data()), prefix.size()},
                      {const_cast<std::uint8_t*>(body.data()), body.size()}};
    iovec* cursor = parts;
    int remaining = body.empty() ? 1 : 2;
    while (remaining > 0) {
        msghdr message{};
        message.msg_iov = cursor;
        message.msg_iovlen = static_cast<std::size_t>(remaining);
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return XPCError::connectionInvalid;
        auto left = static_cast<std::size_t>(sent);
        while (remaining > 0 && left >= cursor->iov_len) {
            left -= cursor->iov_len;
            ++cursor;
            --remaining;
        }
        if (remaining > 0) {
            cursor->iov_base = static_cast<char*>(cursor->iov_base) + left;
            cursor->iov_len -= left;
        }
    }
    return {};
}

Result<Frame> receiveFrame(int fd, FrameBound completionBound) {
    Result<RawFrame> raw = readFrame(fd, completionBound);
    if (!raw) return raw.failure();
    return decodeFrame(raw->header, std::move(raw->rest));
}

}  // namespace platform::xpc
