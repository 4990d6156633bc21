/*
 * Turns a service name into a checked private directory and makes the connected or listening Unix
 * sockets in it. forService validates the name and opens the directory once. connect and
 * bindListening then build a /proc/self/fd path from that descriptor, fit it into a sockaddr_un
 * and use a fresh close-on-exec socket. Failures come back as a Failure with an XPCError, and a
 * socket already made is owned by a UniqueFd on each path.
 */
#include "Platform/xpc/service_endpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/fs/directories.h"

namespace platform::xpc {

namespace {

// Connections queue here before the service accepts them, which lets connectOrLaunch connect while
// the service is still starting.
constexpr int kListenBacklog = 128;

// A slash would lead out of the directory, and a NUL would cut the name short once it is passed as
// a C string.
bool isOneComponent(std::string_view name) {
  return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its final NUL, so 107 bytes is the longest that fits the 108 of Linux.
  // With a one-digit descriptor "/proc/self/fd/7/" takes 16, which leaves 91 for the socket name
  // and 86 for the service name before ".sock".
  if (path.size() >= sizeof address.sun_path) return Failure{XPCError::argumentsInvalid, "socket path too long"};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Result<fs::UniqueFd> newSocket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure{XPCError::serviceUnavailable, std::strerror(errno)};
  return fs::UniqueFd(fd);
}

}  // namespace

Result<ServiceEndpoint> ServiceEndpoint::forService(std::string_view serviceName,
                                                    std::optional<std::string> runtimeDirectory) {
  if (!isOneComponent(serviceName)) return Failure{XPCError::argumentsInvalid, "service name"};
  std::string directory = runtimeDirectory ? std::move(*runtimeDirectory) : fs::defaultRuntimeDirectory();
  // An empty default directory ends here too, and the empty test must come first because front()
  // needs a character.
  if (directory.empty() || directory.front() != '/') return Failure{XPCError::endpointUnsafe, "not an absolute path"};
  fs::PrivateDirectoryResult fd = fs::openPrivateDirectory(directory);
  if (!fd) return Failure{XPCError::endpointUnsafe, fd.error().message()};
  // Copies of the endpoint share this one descriptor.
  return ServiceEndpoint(std::string(serviceName), std::move(directory),
                         std::make_shared<fs::UniqueFd>(std::move(fd.value())));
}

// /proc/self is resolved for the calling process, so the path is of no use to another process.
std::string ServiceEndpoint::pathThroughDirectory(std::string_view name) const {
  return "/proc/self/fd/" + std::to_string(directoryFd()) + "/" + std::string(name);
}

Result<fs::UniqueFd> ServiceEndpoint::connect() const {
  Result<sockaddr_un> address = addressOf(pathThroughDirectory(socketName()));
  if (!address) return address.failure();
  Result<fs::UniqueFd> fd = newSocket();
  if (!fd) return fd;
  for (;;) {
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) == 0) return fd;
    // A signal can interrupt a connect that waits on a full backlog; the same socket is then tried
    // again.
    if (errno != EINTR) return Failure{XPCError::serviceUnavailable, std::strerror(errno)};
  }
}

Result<fs::UniqueFd> ServiceEndpoint::bindListening() const {
  std::string name = socketName();
  // bind fails with EADDRINUSE when the name exists, even if nothing listens on it, so the file
  // goes first. ENOENT is the normal case of a first start.
  if (::unlinkat(directoryFd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return Failure{XPCError::serviceUnavailable, std::strerror(errno)};
  }
  Result<sockaddr_un> address = addressOf(pathThroughDirectory(name));
  if (!address) return address.failure();
  Result<fs::UniqueFd> fd = newSocket();
  if (!fd) return fd;
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0 ||
      ::listen(fd->get(), kListenBacklog) != 0) {
    return Failure{XPCError::serviceUnavailable, std::strerror(errno)};
  }
  return fd;
}

}  // namespace platform::xpc
