// Where a service listens: a Unix-domain socket named after the service in a directory that
// belongs to this user alone (fs::openPrivateDirectory). The directory is the runtime
// directory (fs::defaultRuntimeDirectory); tests pass their own. Sockets are bound and connected through the
// directory's open descriptor (/proc/self/fd/N/<name>), so neither a long path nor a swapped
// directory can redirect them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/fs/unique_fd.h"
#include "Platform/xpc/xpc_error.h"

namespace platform::xpc {

class ServiceEndpoint {
 public:
  // Opens (creating it 0700 when missing) the runtime directory and names the socket
  // "<serviceName>.sock" and the start-up lock "<serviceName>.lock" in it. endpointUnsafe
  // when the directory is not a directory, is a link, is not ours or grants any access to
  // group or others; argumentsInvalid for a service name that is not one path component.
  static Result<ServiceEndpoint> forService(std::string_view serviceName,
                                            std::optional<std::string> runtimeDirectory = std::nullopt);

  const std::string& serviceName() const { return serviceName_; }
  const std::string& directory() const { return directory_; }
  int directoryFd() const { return directoryFd_->get(); }
  std::string socketName() const { return serviceName_ + ".sock"; }
  std::string lockName() const { return serviceName_ + ".lock"; }

  // A path usable with bind/connect that reaches `name` through the directory descriptor.
  std::string pathThroughDirectory(std::string_view name) const;

  // A new socket connected to the service; serviceUnavailable (detail: errno text) when
  // nothing listens.
  Result<fs::UniqueFd> connect() const;

  // A new listening socket bound to the service's name, replacing a stale socket file.
  // Callers hold the start-up lock so that a live service's socket is never replaced.
  Result<fs::UniqueFd> bindListening() const;

 private:
  ServiceEndpoint(std::string serviceName, std::string directory, std::shared_ptr<fs::UniqueFd> directoryFd)
      : serviceName_(std::move(serviceName)), directory_(std::move(directory)), directoryFd_(std::move(directoryFd)) {}

  std::string serviceName_;
  std::string directory_;
  std::shared_ptr<fs::UniqueFd> directoryFd_;
};

}  // namespace platform::xpc
