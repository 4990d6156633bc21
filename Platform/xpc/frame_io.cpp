#include "Platform/xpc/frame_io.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace platform::xpc {

namespace {

// Fills `buffer` completely; false at end of stream or on an error.
bool readExactly(int fd, void* buffer, std::size_t length) {
    auto* cursor = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t count = ::recv(fd, cursor, length, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        cursor += count;
        length -= static_cast<std::size_t>(count);
    }
    return true;
}

bool readWord(int fd, std::uint32_t& value) {
    unsigned char bytes[4];
    if (!readExactly(fd, bytes, sizeof bytes)) return false;
    value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    return true;
}

}  // namespace

Result<RawFrame> readFrame(int fd) {
    std::uint32_t length = 0;
    std::uint32_t headerLength = 0;
    if (!readWord(fd, length)) return XPCError::connectionInvalid;
    if (length > kMaximumFrameBytes) return XPCError::messageTooLarge;
    if (length < 4) return XPCError::protocolViolation;
    if (!readWord(fd, headerLength)) return XPCError::connectionInvalid;
    if (headerLength == 0 || headerLength > kMaximumHeaderBytes || headerLength > length - 4) {
        return XPCError::protocolViolation;
    }
    RawFrame frame;
    frame.header.resize(headerLength);
    if (!readExactly(fd, frame.header.data(), headerLength)) return XPCError::connectionInvalid;
    std::size_t bodyLength = length - 4 - headerLength;
    if (bodyLength > kMaximumBodyBytes) return XPCError::messageTooLarge;
    frame.rest.resize(bodyLength);
    if (bodyLength > 0 && !readExactly(fd, frame.rest.data(), bodyLength)) return XPCError::connectionInvalid;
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

Result<Frame> receiveFrame(int fd) {
    Result<RawFrame> raw = readFrame(fd);
    if (!raw) return raw.failure();
    return decodeFrame(raw->header, std::move(raw->rest));
}

}  // namespace platform::xpc
