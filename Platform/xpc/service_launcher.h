// Starting a service on first connection, as the platform starts a service when its first
// client connects. The client that finds nothing listening takes the service's start-up lock,
// looks again (another client may have started it meanwhile), binds the listening socket and
// starts the service with that socket in the LISTEN_FDS convention: descriptor 3,
// LISTEN_FDS=1, LISTEN_PID=<the service's pid>. So two clients starting at once start one
// service, and a service under systemd socket activation is started the same way.
//
//   LaunchSpec spec{.executable = "/opt/app/App.app/Contents/XPCServices/Service.xpc/Contents/MacOS/service"};
//   auto socket = connectOrLaunch(*endpoint, &spec);
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/fs/unique_fd.h"
#include "Platform/xpc/service_endpoint.h"
#include "Platform/xpc/xpc_error.h"

namespace platform::xpc {

struct LaunchSpec {
  std::string executable;              // absolute path, run as given
  std::vector<std::string> arguments;  // after argv[0] (the executable path)
  // The service's whole environment as "NAME=value" entries; LISTEN_* entries are replaced.
  // The service does not inherit the client's environment unless it is listed here.
  std::vector<std::string> environment;
  // Where the service's standard output and error go, opened only when the service is started
  // (so only then is a log file created); /dev/null when empty or when it gives no descriptor.
  std::function<fs::UniqueFd()> openLog = nullptr;
};

// The service started detached from the caller: its own session, standard input on /dev/null
// and standard output and error on the LaunchSpec's openLog (else /dev/null), the root directory
// as working directory, default signal handling, and no descriptor of the caller but the
// listening socket. Returns once the service has been forked (not once it runs);
// serviceUnavailable when it could not be.
Status launchService(const LaunchSpec& spec, int listeningFd);

// A socket connected to the service; when nothing listens and `launch` is given, the service
// is started first under the start-up lock. serviceUnavailable when it cannot be reached.
Result<fs::UniqueFd> connectOrLaunch(const ServiceEndpoint& endpoint, const LaunchSpec* launch);

}  // namespace platform::xpc
