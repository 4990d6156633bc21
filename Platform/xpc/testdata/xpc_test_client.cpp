// Test client: connects to a service and calls ping: and, with --echo, the hand-off method
// with a small payload. With --hold N FILE it then opens N more connections, pings on each,
// creates FILE and keeps every connection open and silent until killed.
// Exit status: 0 answered, 3 the connection was refused or closed, 4 any other failure, 2 usage.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/process/spawn.h"
#include "Platform/xpc/connection.h"
#include "Platform/xpc/testing/sample_interface.h"

namespace xpc = platform::xpc;

namespace {

xpc::Result<std::unique_ptr<xpc::Connection>> connectToPath(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return xpc::XPCError::serviceUnavailable;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return xpc::XPCError::serviceUnavailable;
  }
  return xpc::Connection::adopt(platform::fs::UniqueFd(fd));
}

int exitStatusFor(const xpc::Failure& failure) {
  std::printf("%s\n", std::string(xpc::errorCode(failure.error)).c_str());
  return failure.error == xpc::XPCError::connectionInvalid ? 3 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath, service, runtimeDirectory, launch;
  bool echo = false;
  int hold = 0;
  std::string heldFile;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (argument == "--socket")
      socketPath = next();
    else if (argument == "--service")
      service = next();
    else if (argument == "--runtime-dir")
      runtimeDirectory = next();
    else if (argument == "--launch")
      launch = next();
    else if (argument == "--echo")
      echo = true;
    else if (argument == "--hold") {
      hold = std::atoi(next().c_str());
      heldFile = next();
    } else
      return 2;
  }
  xpc::Result<std::unique_ptr<xpc::Connection>> connection = xpc::XPCError::serviceUnavailable;
  if (!socketPath.empty()) {
    connection = connectToPath(socketPath);
  } else {
    xpc::Result<xpc::ServiceEndpoint> endpoint = xpc::ServiceEndpoint::forService(service, runtimeDirectory);
    if (!endpoint) return exitStatusFor(endpoint.failure());
    xpc::LaunchSpec spec{
        launch, {"--service", service, "--runtime-dir", runtimeDirectory}, platform::process::currentEnvironment()};
    connection = xpc::Connection::connect(*endpoint, launch.empty() ? nullptr : &spec);
  }
  if (!connection) return exitStatusFor(connection.failure());
  xpc::Connection& client = *connection.value();
  xpc::Result<xpc::Reply> pong = client.sendSync(xpc::testing::kPing, nullptr);
  if (!pong) return exitStatusFor(pong.failure());
  if (!pong->value) return 4;
  if (echo) {
    const xpc::Bytes payload = xpc::Bytes::fromString("{}");
    xpc::Result<xpc::Reply> answer = client.sendSync(xpc::testing::kHandOff, &payload);
    if (!answer) return exitStatusFor(answer.failure());
    if (!answer->data || answer->data->view() != "{}") return 4;
  }
  if (hold > 0) {
    std::vector<std::unique_ptr<xpc::Connection>> held;
    for (int i = 0; i < hold; ++i) {
      xpc::Result<std::unique_ptr<xpc::Connection>> extra = connectToPath(socketPath);
      if (!extra) return exitStatusFor(extra.failure());
      held.push_back(std::move(extra.value()));
      xpc::Result<xpc::Reply> answered = held.back()->sendSync(xpc::testing::kPing, nullptr);
      if (!answered) return exitStatusFor(answered.failure());
    }
    std::ofstream(heldFile) << "held\n";
    for (;;) ::pause();
  }
  std::printf("pong\n");
  return 0;
}
