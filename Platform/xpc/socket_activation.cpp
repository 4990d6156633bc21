#include "Platform/xpc/socket_activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace platform::xpc {

namespace {

std::optional<long> numberIn(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  long value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
}

int socketOption(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

}  // namespace

std::optional<Result<fs::UniqueFd>> takeActivatedListener() {
  std::optional<long> pid = numberIn(std::getenv("LISTEN_PID"));
  std::optional<long> count = numberIn(std::getenv("LISTEN_FDS"));
  if (!pid || *pid != ::getpid()) return std::nullopt;
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!count || *count != 1) return Result<fs::UniqueFd>(Failure{XPCError::activationInvalid, "LISTEN_FDS is not 1"});
  int fd = kFirstPassedDescriptor;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    return Result<fs::UniqueFd>(Failure{XPCError::activationInvalid, "descriptor 3 is not open"});
  }
  fs::UniqueFd owned(fd);
  if (socketOption(fd, SO_DOMAIN) != AF_UNIX || socketOption(fd, SO_TYPE) != SOCK_STREAM ||
      socketOption(fd, SO_ACCEPTCONN) != 1) {
    return Result<fs::UniqueFd>(
        Failure{XPCError::activationInvalid, "descriptor 3 is not a listening Unix stream socket"});
  }
  // Listening again makes this process the one a connecting client sees in its peer
  // credentials (SO_PEERCRED), instead of the launcher that bound the socket, so a client can
  // tell which service answers. Connections already queued stay queued.
  if (::listen(fd, SOMAXCONN) != 0) {
    return Result<fs::UniqueFd>(Failure{XPCError::activationInvalid, "descriptor 3 cannot listen"});
  }
  return Result<fs::UniqueFd>(std::move(owned));
}

}  // namespace platform::xpc
