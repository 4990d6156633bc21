#include "Platform/xpc/call_server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "Platform/xpc/frame_io.h"

namespace platform::xpc {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the first byte of the next frame; false once the connection has sat idle, with no
// call pending, for longer than the bound. Wakes at least once a second to notice the last
// pending call finishing.
bool awaitNextFrame(detail::ConnectionWriter& writer, const FrameReader& reader, Clock::duration idleBound) {
  if (reader.hasBuffered()) return true;  // the next frame has begun arriving with the last
  writer.setAwaitingFrame(true);
  for (;;) {
    Clock::duration waited = Clock::now() - writer.idleSince();
    bool idle = writer.pendingCalls() == 0;
    if (idle && waited >= idleBound) break;
    auto slice =
        idle ? std::min<Clock::duration>(idleBound - waited, std::chrono::seconds(1)) : std::chrono::seconds(1);
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(slice).count() + 1;
    pollfd watched{writer.fd(), POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(milliseconds));
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      writer.setAwaitingFrame(false);
      return true;  // a byte, the end of the stream or an error: the reader tells which
    }
  }
  writer.setAwaitingFrame(false);
  return false;
}

}  // namespace

void serveCalls(const std::shared_ptr<detail::ConnectionWriter>& writer, const InterfaceDescription& interface,
                ExportedObject& object, const ServeBounds& bounds, FrameAccount* account) {
  writer->setReplyBound(bounds.replyWrite);
  writer->setServingThread(std::this_thread::get_id());
  FrameReader reader(writer->fd(), /*readAhead=*/true, account);
  for (;;) {
    if (!awaitNextFrame(*writer, reader, bounds.idleWithoutCall)) return;
    Result<RawFrame> raw = reader.next(bounds.frameCompletion);
    if (!raw) return;
    // Held until the call's reply, or its refusal here, is written.
    FrameHold hold = std::move(raw->hold);
    Result<Frame> frame = decodeFrame(raw->header, std::move(raw->rest));
    if (!frame || frame->type != Frame::Type::call) return;
    const MethodDescription* method = interface.method(frame->method);
    if (method == nullptr) {
      (void)writer->writeFailure(frame->callID, XPCError::methodUnknown, {std::move(hold), /*endsCall=*/false});
      continue;
    }
    if (method->takesPayload != frame->body.has_value()) {
      (void)writer->writeFailure(frame->callID, XPCError::argumentsInvalid, {std::move(hold), /*endsCall=*/false});
      continue;
    }
    object.handleCall(IncomingCall{std::move(frame->method), std::move(frame->body)},
                      ReplySender(writer, frame->callID, method->reply, std::move(hold)));
  }
}

}  // namespace platform::xpc
