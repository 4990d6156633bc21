// Serving the calls of one connection whose peer has already been accepted: frames are read
// one at a time, checked against the exported interface and handed to the exported object on
// the calling thread, which is the connection's serial queue. The listener runs this after
// its peer check; it never decides who may connect.
#pragma once

#include <chrono>
#include <memory>

#include "Platform/xpc/exported_object.h"
#include "Platform/xpc/frame_io.h"
#include "Platform/xpc/message.h"

namespace platform::xpc {

// How long a served connection may take over a frame, sit idle between frames with no call
// pending, and leave one reply unread (from the start of its write to its last byte taken),
// before it is closed. A call still being worked on keeps a connection alive; a client that
// reads its replies slowly keeps it too, as long as each reply goes within the bound.
struct ServeBounds {
  std::chrono::steady_clock::duration frameCompletion = std::chrono::seconds(10);
  std::chrono::steady_clock::duration idleWithoutCall = std::chrono::seconds(60);
  std::chrono::steady_clock::duration replyWrite = std::chrono::seconds(10);
};

// Returns when the peer closes the connection, the connection is closed through `writer`, the
// peer sends something that is not a call frame, or a bound of `bounds` passes (the connection
// then ends; `writer` keeps the reply bound and closes the connection itself). An unknown
// method or a payload that does not match the method is answered with a failure and the
// connection goes on. With `account`, every frame read is reported to it and its refusal ends
// the connection; a call's frame stays counted in it until the call's reply (or refusal) is
// written, and the next frame waits while the account has no room for it.
void serveCalls(const std::shared_ptr<detail::ConnectionWriter>& writer, const InterfaceDescription& interface,
                ExportedObject& object, const ServeBounds& bounds = {}, FrameAccount* account = nullptr);

}  // namespace platform::xpc
