// Test client: connects to a service and calls ping: and, with --echo, the hand-off method
// with a small payload. With --hold N FILE it then opens N more connections, pings on each,
// creates FILE and keeps every connection open and silent until killed.
// With --hold-frames N FILE it opens N more connections, pings on each, leaves a frame half
// sent on each, creates FILE and waits until killed. With --flood N MIB FILE it opens N more
// connections, pings on each, then on each announces a frame of the largest body the
// transport carries, creates FILE, sends MIB MiB of each body from a thread of its own (1 MiB
// at a time; a connection the service closes is left) and waits until killed.
// With --within SECONDS the ping and the echo give up after that long (timed_out, status 4).
// With --pipeline N BYTES FILE it then closes its connection, sends N hand-off calls of BYTES
// each on another without reading a reply, creates FILE and waits until killed. With --large N MIB
// it sends one hand-off call of MIB MiB on each of N further connections at once and checks that
// each answer echoes its payload.
// Exit status: 0 answered, 3 the connection was refused or closed, 4 any other failure, 2 usage.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/process/spawn.h"
#include "Platform/xpc/connection.h"
#include "Platform/xpc/frame_io.h"
#include "Platform/xpc/testing/sample_interface.h"

namespace xpc = platform::xpc;

namespace {

int connectSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

xpc::Result<std::unique_ptr<xpc::Connection>> connectToPath(const std::string& path) {
  int fd = connectSocket(path);
  if (fd < 0) return xpc::XPCError::serviceUnavailable;
  return xpc::Connection::adopt(platform::fs::UniqueFd(fd));
}

int exitStatusFor(const xpc::Failure& failure) {
  std::printf("%s\n", std::string(xpc::errorCode(failure.error)).c_str());
  return failure.error == xpc::XPCError::connectionInvalid ? 3 : 4;
}

// A raw connection that has been answered one ping, speaking the framing by hand; -1 if not.
int pingedSocket(const std::string& path) {
  int fd = connectSocket(path);
  if (fd < 0) return -1;
  const std::string header = xpc::encodeCallHeader(1, xpc::testing::kPing, false);
  xpc::Result<xpc::Frame> reply = xpc::XPCError::connectionInvalid;
  if (xpc::writeFrame(fd, xpc::framePrefix(header, 0), {}).ok()) reply = xpc::receiveFrame(fd);
  if (!reply || reply->type != xpc::Frame::Type::reply || !reply->reply.value) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `count` hand-off calls of `bytes` each and reads nothing back; then marks `readyFile`
// and waits until killed.
int pipelineWithoutReading(const std::string& path, int count, std::size_t bytes, const std::string& readyFile) {
  int fd = pingedSocket(path);
  if (fd < 0) return 3;
  const xpc::Bytes payload(bytes, '{');
  for (int call = 0; call < count; ++call) {
    const std::string header =
        xpc::encodeCallHeader(2 + static_cast<std::uint64_t>(call), xpc::testing::kHandOff, true);
    if (!xpc::writeFrame(fd, xpc::framePrefix(header, payload.size()), payload).ok()) return 3;
  }
  std::ofstream(readyFile) << "sent\n";
  for (;;) ::pause();
}

// One hand-off call of `mebibytes` MiB on each of `count` connections at once; 0 when every
// answer echoes its payload.
int largeCallsAtOnce(const std::string& path, int count, int mebibytes) {
  std::vector<std::unique_ptr<xpc::Connection>> connections;
  for (int i = 0; i < count; ++i) {
    xpc::Result<std::unique_ptr<xpc::Connection>> made = connectToPath(path);
    if (!made) return exitStatusFor(made.failure());
    connections.push_back(std::move(made.value()));
  }
  const xpc::Bytes payload(std::size_t(mebibytes) << 20, '{');
  std::vector<int> statuses(connections.size(), 0);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    callers.emplace_back([&, i] {
      xpc::Result<xpc::Reply> answer = connections[i]->sendSync(xpc::testing::kHandOff, &payload);
      if (!answer)
        statuses[i] = exitStatusFor(answer.failure());
      else if (!answer->data || *answer->data != payload)
        statuses[i] = 4;
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int status : statuses) {
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath, service, runtimeDirectory, launch;
  bool echo = false;
  int hold = 0, holdFrames = 0, flood = 0, floodMiB = 0, pipeline = 0, large = 0, largeMiB = 0;
  std::size_t pipelineBytes = 0;
  auto within = std::chrono::steady_clock::duration(std::chrono::hours(24 * 365));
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
    } else if (argument == "--hold-frames") {
      holdFrames = std::atoi(next().c_str());
      heldFile = next();
    } else if (argument == "--flood") {
      flood = std::atoi(next().c_str());
      floodMiB = std::atoi(next().c_str());
      heldFile = next();
    } else if (argument == "--within") {
      within = std::chrono::seconds(std::atoi(next().c_str()));
    } else if (argument == "--pipeline") {
      pipeline = std::atoi(next().c_str());
      pipelineBytes = static_cast<std::size_t>(std::atol(next().c_str()));
      heldFile = next();
    } else if (argument == "--large") {
      large = std::atoi(next().c_str());
      largeMiB = std::atoi(next().c_str());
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
  xpc::Result<xpc::Reply> pong = client.sendSync(xpc::testing::kPing, nullptr, within);
  if (!pong) return exitStatusFor(pong.failure());
  if (!pong->value) return 4;
  if (echo) {
    const xpc::Bytes payload = xpc::Bytes::fromString("{}");
    xpc::Result<xpc::Reply> answer = client.sendSync(xpc::testing::kHandOff, &payload, within);
    if (!answer) return exitStatusFor(answer.failure());
    if (!answer->data || answer->data->view() != "{}") return 4;
  }
  if (pipeline > 0) {
    connection.value().reset();  // only the stalled connection stays
    return pipelineWithoutReading(socketPath, pipeline, pipelineBytes, heldFile);
  }
  if (large > 0) return largeCallsAtOnce(socketPath, large, largeMiB);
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
  if (holdFrames > 0 || flood > 0) {
    // Raw sockets that speak the framing by hand, so that frames can be left unfinished.
    std::vector<int> sockets;
    for (int i = 0; i < holdFrames + flood; ++i) {
      int fd = connectSocket(socketPath);
      if (fd < 0) return 3;
      const std::string header = xpc::encodeCallHeader(1, xpc::testing::kPing, false);
      if (!xpc::writeFrame(fd, xpc::framePrefix(header, 0), {}).ok()) return 3;
      xpc::Result<xpc::Frame> reply = xpc::receiveFrame(fd);
      if (!reply) return exitStatusFor(reply.failure());
      if (reply->type != xpc::Frame::Type::reply || !reply->reply.value) return 4;
      sockets.push_back(fd);
    }
    const std::string header = xpc::encodeCallHeader(2, xpc::testing::kEcho, true);
    const std::string prefix = xpc::framePrefix(header, xpc::kMaximumBodyBytes);
    for (int i = 0; i < holdFrames; ++i) {
      // The length words and part of the header: a frame begun and never finished.
      (void)!::send(sockets[i], prefix.data(), 6, MSG_NOSIGNAL);
    }
    std::vector<int> flooding(sockets.begin() + holdFrames, sockets.end());
    for (int fd : flooding) (void)!::send(fd, prefix.data(), prefix.size(), MSG_NOSIGNAL);
    std::ofstream(heldFile) << "held\n";
    // Each body from its own thread: a connection whose body the service does not read yet
    // holds up only its own sender.
    const std::string chunk(1u << 20, '{');
    for (int fd : flooding) {
      std::thread([fd, &chunk, floodMiB] {
        for (int round = 0; round < floodMiB; ++round) {
          std::size_t sent = 0;
          while (sent < chunk.size()) {
            ssize_t count = ::send(fd, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return;  // closed by the service
            sent += static_cast<std::size_t>(count);
          }
        }
      }).detach();
    }
    for (;;) ::pause();
  }
  std::printf("pong\n");
  return 0;
}
