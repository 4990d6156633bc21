// The runner service's process. Started by its launcher (or socket activation) with its listening
// socket, it verifies its own signature, sets the client requirement (the host application of its
// own team; none at all, and so no client, when its team cannot be established), builds its
// long-lived objects on the main thread, and then serves connections until the system ends it.
// Its starters give it no argument. A person gets --help and --version answered; any other
// argument, or a terminal on standard input, ends it with 64 before it binds or builds anything.
#include <fcntl.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Ostrel/service/service_graph.h"
#include "Platform/appgroup/signature_signing_facts.h"
#include "Platform/appgroup/signing_facts.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/no_follow_open.h"
#include "Platform/process/hand_start.h"
#include "Platform/xpc/listener.h"
#include "Platform/xpc/service_endpoint.h"

namespace {

constexpr int kExitUnavailable = 69;  // no listening socket could be had

constexpr const char* kUsage =
    "usage: ostrel\n"
    "       ostrel --help | --version\n\n"
    "The Korvane runner service. Socket activation (korvane-ostrel.socket) or korvane starts it,\n"
    "without arguments, on the first connection to the user's socket\n"
    "($XDG_RUNTIME_DIR/korvane/com.velmora.korvane.ostrel.sock); it serves korvane's calls there\n"
    "until it has been idle for a while. Try `korvane service ping` and `korvane service status`.\n\n"
    "Exit status: 64 an argument it does not take, or started from a terminal; 69 no listening\n"
    "socket could be had.\n";

const platform::process::HelperProgram kOstrel{
    "ostrel", kUsage,
    "ostrel: the Korvane runner service; socket activation (korvane-ostrel.socket) or korvane starts it "
    "on the first connection to its socket (try `korvane service ping`)",
    platform::process::takesNoArguments};

// The anchors of this installation. The launching client chose the environment, so the
// environment's anchor file is not consulted; without anchors nothing verifies, no team is known
// and no client is accepted.
platform::codesign::TrustSettings installedAnchors() {
  auto trust = platform::codesign::TrustSettings::loadInstalled(/*allowEnvironment=*/false);
  if (!trust) return platform::codesign::TrustSettings();
  return std::move(trust.value());
}

// State files whose writer was killed mid-write leave their temporary files behind; the next
// start removes those of earlier processes from the service's own directory.
void removeLeftoverTemporaryFiles(std::chrono::system_clock::time_point startedAt) {
  const std::filesystem::path directory = kivo::operator_storage::resolveOperatorStorageDirectory(
      kivo::operator_storage::OperatorStorageContext::current());
  auto opened = platform::fs::openNoSymlinks(AT_FDCWD, directory.string(), O_RDONLY | O_DIRECTORY);
  if (opened) (void)platform::fs::removeStaleTemporaryFiles(opened->get(), startedAt);
}

}  // namespace

int main(int argc, char** argv) {
  namespace xpc = platform::xpc;
  if (const std::optional<int> status = platform::process::answerHandStart(kOstrel, argc, argv)) return *status;
  const auto startedAt = std::chrono::system_clock::now();

  const platform::codesign::TrustSettings trust = installedAnchors();
  const auto ownSignature = platform::appgroup::SignatureSigningFacts::forCode("/proc/self/exe", trust);
  platform::appgroup::installSigningFacts(ownSignature);

  auto endpoint = xpc::ServiceEndpoint::forService(kivo::runner::kOstrelServiceIdentifier);
  if (!endpoint) return kExitUnavailable;
  auto socket = xpc::Listener::listeningSocketForService(*endpoint);
  if (!socket) return kExitUnavailable;

  removeLeftoverTemporaryFiles(startedAt);

  xpc::Listener listener(std::move(socket.value()), trust);
  // Without a requirement the listener accepts nothing, which is the answer for a service that
  // cannot name its own team.
  if (const std::optional<std::string> requirement =
          ostrel::clientCodeSigningRequirement(ostrel::ownTeamIdentifier(*ownSignature))) {
    (void)listener.setConnectionCodeSigningRequirement(*requirement);
  }

  // Built on the main thread before the listener resumes, and kept for the life of the process.
  static const ostrel::OstrelListenerDelegate delegate;
  listener.setDelegate(
      [](xpc::ServiceConnection& connection) { return delegate.shouldAcceptNewConnection(connection); });
  // The system ends a service it starts on demand once no client has used it for a while; our
  // platform layer stands for it. The next client starts the service again.
  listener.endWhenIdle(xpc::Listener::kDefaultIdleExit, *endpoint);
  listener.resume();

  for (;;) (void)platform::dispatch::RunLoop::main().run();
}
