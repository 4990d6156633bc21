#include "Platform/xpc/call_server.h"

#include "Platform/xpc/frame_io.h"

namespace platform::xpc {

void serveCalls(const std::shared_ptr<detail::ConnectionWriter>& writer, const InterfaceDescription& interface,
                ExportedObject& object) {
    for (;;) {
        Result<Frame> frame = receiveFrame(writer->fd());
        if (!frame || frame->type != Frame::Type::call) return;
        const MethodDescription* method = interface.method(frame->method);
        if (method == nullptr) {
            (void)writer->writeFailure(frame->callID, XPCError::methodUnknown);
            continue;
        }
        if (method->takesPayload != frame->body.has_value()) {
            (void)writer->writeFailure(frame->callID, XPCError::argumentsInvalid);
            continue;
        }
        object.handleCall(IncomingCall{std::move(frame->method), std::move(frame->body)},
                          ReplySender(writer, frame->callID, method->reply));
    }
}

}  // namespace platform::xpc
