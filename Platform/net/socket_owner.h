// Who is at the other end of a TCP connection, as far as this machine can tell, and which
// source a listener counts the connection toward. A local user reaches a listener from any of
// the 16 million loopback addresses (and from any address of this host), and a remote host
// holds a whole IPv6 /64, so neither an address of that kind nor the address with its owner
// tells sources apart; the owner alone does for a local socket, the /64 for IPv6, the address
// for IPv4.
//
//   PeerOrigin origin = peerOrigin(fd);                    // fd: a connected TCP socket
//   std::string source = connectionSource("2001:db8:1:2::9", origin);
//
// Promises:
// - peerOrigin asks the kernel (NETLINK_SOCK_DIAG, exact lookups of the 4-tuple) about the one
//   socket at the other end, so its cost does not grow with the sockets open; it reads no
//   socket table and never blocks. The first lookup is the only one unless it finds nothing:
//   then one route lookup (NETLINK_ROUTE) tells whether the peer's address is this host's, and
//   only for such an address the lookup is asked again with each device of this host (the
//   device the address's route names first, at most 64 in all), since the kernel finds a socket
//   bound to a device (SO_BINDTODEVICE, open to every user) only when asked with that device.
// - An owner is only reported for a socket a process still holds in this network namespace,
//   whose ends are exactly this connection's ends reversed.
// - A connection from an address of this host counts as its owner's, whatever device its socket
//   is bound to, or as the one shared local source when its owner cannot be named (the socket
//   let go of, no sock_diag): never as its address, which a local user picks at will.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// What a listener can learn of the other end of an accepted connection.
struct PeerOrigin {
  // The peer's address is one of this host's (loopback, or an address of one of its devices).
  bool local = false;
  // The user owning the peer's socket, when that socket is in this network namespace and still
  // held by a process.
  std::optional<uid_t> owner;
  bool operator==(const PeerOrigin&) const = default;
};

// The source every local connection whose owner cannot be named counts toward.
inline constexpr std::string_view unknownLocalSource = "local";

// What this machine knows of the other end of connected TCP socket `fd`: nothing for an invalid
// socket, a peer on another machine or in another network namespace.
PeerOrigin peerOrigin(int fd);

// The source a connection from numeric `address` counts toward: "uid N" whenever the owner is
// known, whatever the address; else unknownLocalSource for a local peer; else an IPv6 address's
// /64 prefix ("2001:db8:1:2::/64"); else the IPv4 address, an IPv4-mapped IPv6 address written
// as IPv4. Text that is no address is kept as it is.
std::string connectionSource(const std::string& address, const PeerOrigin& origin);

}  // namespace platform::net
