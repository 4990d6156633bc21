// For tests only: TCP sockets owned by another local user, made without a second process, so
// that a test can stand for a second user on this machine (a listener counts such a user as a
// source of its own, whatever loopback address it dials from). The socket is made while the
// calling thread's filesystem uid is the other user's, which only root may switch; the rest of
// the process keeps its identity.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "Platform/fs/unique_fd.h"

namespace platform::net::testing {

// "nobody" on Debian; any uid serves, a socket's owner need not have an account.
inline constexpr uid_t otherUser = 65534;

// Whether this process may make sockets as another user.
inline bool canActAsOtherUser() { return ::geteuid() == 0; }

// A TCP socket of `family` owned by `owner`; invalid when it cannot be made so.
inline fs::UniqueFd socketOwnedBy(uid_t owner, int family = AF_INET) {
  // setfsuid is per thread in the kernel; the raw call keeps the C library from applying it to
  // every thread of the process.
  const auto previous = static_cast<uid_t>(::syscall(SYS_setfsuid, owner));
  fs::UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  (void)::syscall(SYS_setfsuid, previous);
  struct stat status {};
  if (!socket || ::fstat(socket.get(), &status) != 0 || status.st_uid != owner) return fs::UniqueFd();
  return socket;
}

// A connection to 127.0.0.1:`port` from loopback address `source` (any of 127.0.0.0/8), with a
// socket owned by `owner`; invalid when it cannot be made.
inline fs::UniqueFd dialLoopbackAs(uid_t owner, const std::string& source, std::uint16_t port) {
  fs::UniqueFd socket = socketOwnedBy(owner);
  if (!socket) return socket;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      ::bind(socket.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return fs::UniqueFd();
  }
  return socket;
}

}  // namespace platform::net::testing
