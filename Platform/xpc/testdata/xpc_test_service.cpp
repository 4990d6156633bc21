// Test service: serves the sample interface with a trivial exported object behind the listener's
// code-signing requirement, on the socket a launcher passed (or one it binds itself), until
// SIGTERM. It appends "start <pid>" and "call <method name>" lines to $XPC_TEST_LOG, so tests can
// see how often it started and which calls reached its exported object.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "Platform/codesign/trust_settings.h"
#include "Platform/xpc/listener.h"
#include "Platform/xpc/testing/sample_interface.h"

namespace xpc = platform::xpc;

namespace {

std::mutex logMutex;

void logLine(const std::string& line) {
  const char* path = std::getenv("XPC_TEST_LOG");
  if (path == nullptr) return;
  std::lock_guard lock(logMutex);
  std::ofstream(path, std::ios::app) << line << "\n";
}

// Answers every payload method with its payload, a ping with yes and a probe with nothing.
class EchoService : public xpc::ExportedObject {
 public:
  void handleCall(xpc::IncomingCall call, xpc::ReplySender reply) override {
    logLine("call " + call.method);
    if (call.method == xpc::testing::kPing) return reply.send(xpc::Reply::boolean(true));
    if (call.method == xpc::testing::kProbe) return reply.send(xpc::Reply::optionalData(std::nullopt));
    reply.send(xpc::Reply::dataOrMessage(std::move(call.payload), std::nullopt));
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string service = "com.velmora.korvane.sample", runtimeDirectory,
              requirement = R"(anchor apple generic and identifier "com.velmora.korvane")";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string argument = argv[i];
    if (argument == "--service")
      service = argv[i + 1];
    else if (argument == "--runtime-dir")
      runtimeDirectory = argv[i + 1];
    else if (argument == "--requirement")
      requirement = argv[i + 1];
  }
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);

  xpc::Result<xpc::ServiceEndpoint> endpoint = xpc::ServiceEndpoint::forService(service, runtimeDirectory);
  if (!endpoint) return 3;
  xpc::Result<platform::fs::UniqueFd> socket = xpc::Listener::listeningSocketForService(*endpoint);
  if (!socket) return 4;
  platform::codesign::Result<platform::codesign::TrustSettings> trust =
      platform::codesign::TrustSettings::loadInstalled();
  if (!trust) return 5;
  logLine("start " + std::to_string(::getpid()));

  xpc::Listener listener(std::move(socket.value()), std::move(trust.value()));
  if (!listener.setConnectionCodeSigningRequirement(requirement)) return 6;
  auto exported = std::make_shared<EchoService>();
  listener.setDelegate([exported](xpc::ServiceConnection& connection) {
    connection.setExportedInterface(xpc::testing::sampleInterface());
    connection.setExportedObject(exported);
    return true;
  });
  listener.resume();
  int received = 0;
  sigwait(&terminate, &received);
  listener.invalidate();
  return 0;
}
