// Who is at the other end of a TCP connection, as far as this machine can tell, and which
// source a listener counts the connection toward. A local user reaches a listener from any of
// the 16 million loopback addresses, and a remote host holds a whole IPv6 /64, so neither an
// address of that kind nor the address with its owner tells sources apart; the owner alone
// does for a local socket, the /64 for IPv6, the address for IPv4.
//
//   std::optional<uid_t> owner = localPeerOwner(fd);        // fd: a connected TCP socket
//   std::string source = connectionSource("2001:db8:1:2::9", owner);
//
// Promises:
// - localPeerOwner asks the kernel (NETLINK_SOCK_DIAG, one exact lookup of the 4-tuple) about
//   the one socket at the other end, so its cost does not grow with the sockets open; it reads
//   no socket table and never blocks.
// - An owner is only reported for a socket a process still holds in this network namespace,
//   whose ends are exactly this connection's ends reversed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::net {

// The user owning the socket at the other end of connected TCP socket `fd`, when that socket is
// in this machine's network namespace and still held by a process; nothing otherwise (a peer on
// another machine or namespace, a peer that has closed its socket, no sock_diag support).
std::optional<uid_t> localPeerOwner(int fd);

// The source a connection from numeric `address` counts toward: "uid N" whenever the owner is
// known, whatever the address; else an IPv6 address's /64 prefix ("2001:db8:1:2::/64"); else
// the IPv4 address, an IPv4-mapped IPv6 address written as IPv4. Text that is no address is
// kept as it is.
std::string connectionSource(const std::string& address, std::optional<uid_t> owner);

}  // namespace platform::net
