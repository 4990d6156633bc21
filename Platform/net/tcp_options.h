// The socket options every TCP connection of the transport uses: no-delay, keep-alive with
// its idle time, probe interval and probe count, and the responsive-data service class
// (marked on the wire as DSCP AF21, the class interactive request traffic uses).
#pragma once

#include <cstdint>

namespace platform::net {

using Port = std::uint16_t;

// Port 0 means "any free port" to a listener; a dial to it is refused.
constexpr bool isDialablePort(Port port) { return port != 0; }

struct TcpOptions {
  bool noDelay = true;
  bool keepAlive = true;
  int keepAliveIdleSeconds = 15;
  int keepAliveIntervalSeconds = 5;
  int keepAliveCount = 3;
  bool responsiveData = true;

  friend bool operator==(const TcpOptions&, const TcpOptions&) = default;
};

// Applies `options` to a TCP socket; failures are ignored (the connection works without them).
void applyTcpOptions(int fd, const TcpOptions& options);
// What a socket has in force, read back from the kernel (for tests and diagnostics).
TcpOptions readTcpOptions(int fd);

}  // namespace platform::net
