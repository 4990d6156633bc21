// Feeds arbitrary bytes to the runner service's frame reader, as a peer on its socket would, and
// decodes whatever frame comes out. A decoded frame must survive being written and read back:
// its header re-encodes to one that decodes to the same frame.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/xpc/frame_io.h"

namespace xpc = platform::xpc;

namespace {

std::string reencodedHeader(const xpc::Frame& frame) {
  switch (frame.type) {
    case xpc::Frame::Type::call: return xpc::encodeCallHeader(frame.callID, frame.method, frame.body.has_value());
    case xpc::Frame::Type::reply: {
      xpc::Reply reply = frame.reply;
      if (reply.kind != xpc::ReplyKind::boolean) reply.data = frame.body;
      return xpc::encodeReplyHeader(frame.callID, reply);
    }
    case xpc::Frame::Type::failure: return xpc::encodeFailureHeader(frame.callID, frame.failure);
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;  // stays within one socket buffer, so the write never blocks
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  if (size > 0 && ::send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) std::abort();
  ::close(fds[1]);
  xpc::Result<xpc::Frame> frame = xpc::receiveFrame(fds[0]);
  ::close(fds[0]);
  if (!frame) return 0;
  const std::string header = reencodedHeader(*frame);
  xpc::Bytes rest = frame->body.value_or(xpc::Bytes{});
  xpc::Result<xpc::Frame> again = xpc::decodeFrame(header, std::move(rest));
  if (!again || again->type != frame->type || again->callID != frame->callID || again->method != frame->method ||
      again->body != frame->body) {
    std::abort();
  }
  return 0;
}
