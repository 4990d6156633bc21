// Serving the calls of one connection whose peer has already been accepted: frames are read
// one at a time, checked against the exported interface and handed to the exported object on
// the calling thread, which is the connection's serial queue. The listener runs this after
// its peer check; it never decides who may connect.
#pragma once

#include "Platform/xpc/exported_object.h"
#include "Platform/xpc/message.h"

#include <memory>

namespace platform::xpc {

// Returns when the peer closes the connection, the connection is closed through `writer`, or
// the peer sends something that is not a call frame (the connection then ends). An unknown
// method or a payload that does not match the method is answered with a failure and the
// connection goes on.
void serveCalls(const std::shared_ptr<detail::ConnectionWriter>& writer, const InterfaceDescription& interface,
                ExportedObject& object);

}  // namespace platform::xpc
