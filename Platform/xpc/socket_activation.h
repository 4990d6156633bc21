// The listening socket a launcher (ours, or systemd socket activation) passes to a service:
// LISTEN_FDS=1 and LISTEN_PID=<the service's pid> in the environment and the socket as
// descriptor 3. The variables are removed once read, so the service's own children never
// believe a socket was passed to them. The service listens on the socket again, so clients
// connecting from then on see the service itself as their peer.
#pragma once

#include <optional>

#include "Platform/fs/unique_fd.h"
#include "Platform/xpc/xpc_error.h"

namespace platform::xpc {

inline constexpr int kFirstPassedDescriptor = 3;

// Nothing when no socket was passed (no LISTEN_PID, or one naming another process).
// activationInvalid when the variables name this process but descriptor 3 is not exactly one
// listening Unix-domain stream socket.
std::optional<Result<fs::UniqueFd>> takeActivatedListener();

}  // namespace platform::xpc
