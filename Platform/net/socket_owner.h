// Who is at the other end of a TCP connection, as far as this machine can tell: its address,
// and when the other end is a socket of this machine (loopback, or one of its own addresses),
// the user owning that socket. A listener uses it to count connections per source, so that
// two local users sharing 127.0.0.1 are still told apart.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::net {

// The owner of the socket at the other end of connected socket `fd`, when that socket belongs
// to this machine's network namespace (read from /proc/net/tcp or tcp6); nothing otherwise.
std::optional<uid_t> localPeerOwner(int fd);

// `address`, followed by " uid N" when the other end's owner is known.
std::string connectionSource(const std::string& address, std::optional<uid_t> owner);

}  // namespace platform::net
