// The runner service's process. Started by its launcher (or socket activation) with its listening
// socket, it verifies its own signature, sets the client requirement (the host application of its
// own team; none at all, and so no client, when its team cannot be established), builds its
// long-lived objects on the main thread, and then serves connections until the system ends it.
// Its starters give it no argument. A person gets --help and --version answered; any other
// argument, or a terminal on standard input, ends it with 64 before it binds or builds anything.
// Its log says when it starts, whom it refuses and why it ends (Ostrel/service/lifecycle_log.h).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Ostrel/service/lifecycle_log.h"
#include "Ostrel/service/service_graph.h"
#include "Platform/appgroup/signature_signing_facts.h"
#include "Platform/appgroup/signing_facts.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/dispatch/signal_source.h"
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

// The signals that end a service, read as events so that the log says which one ended it. When
// no source can read them they are given back their default action.
std::optional<platform::dispatch::SignalSource> endingSignals(bool blocked) {
  namespace dispatch = platform::dispatch;
  if (blocked) {
    auto source = dispatch::SignalSource::start({SIGTERM, SIGINT, SIGHUP}, dispatch::mainQueue(),
                                                [](int signal) { ostrel::endBySignal(signal); });
    if (source) return std::move(*source);
  }
  sigset_t ending;
  ::sigemptyset(&ending);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&ending, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  namespace xpc = platform::xpc;
  if (const std::optional<int> status = platform::process::answerHandStart(kOstrel, argc, argv)) return *status;
  const auto startedAt = std::chrono::system_clock::now();
  // Before any thread exists, so that every thread leaves these signals to their source.
  const bool signalsBlocked = platform::dispatch::blockSignalsBeforeThreads({SIGTERM, SIGINT, SIGHUP}) ==
                              platform::dispatch::BlockSignalsResult::blocked;

  const platform::codesign::TrustSettings trust = installedAnchors();
  const auto ownSignature = platform::appgroup::SignatureSigningFacts::forCode("/proc/self/exe", trust);
  platform::appgroup::installSigningFacts(ownSignature);

  auto endpoint = xpc::ServiceEndpoint::forService(kivo::runner::kOstrelServiceIdentifier);
  if (!endpoint) {
    ostrel::logEnding("the runtime directory cannot hold the service's socket: " + endpoint.failure().describe());
    return kExitUnavailable;
  }
  auto socket = xpc::Listener::listeningSocketForService(*endpoint);
  if (!socket) {
    ostrel::logEnding("no listening socket: " + socket.failure().describe());
    return kExitUnavailable;
  }
  ostrel::logStarted(::getpid(), endpoint->directory() + "/" + endpoint->socketName(), ostrel::bundleVersion());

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
  listener.setRefusalObserver([](const xpc::PeerDecision& refused) { ostrel::logRefusal(refused); });
  // The system ends a service it starts on demand once no client has used it for a while; our
  // platform layer stands for it. The next client starts the service again.
  listener.endWhenIdle(xpc::Listener::kDefaultIdleExit, *endpoint, [] {
    ostrel::logEnding("no client for " + std::to_string(xpc::Listener::kDefaultIdleExit.count()) + " s");
    ::_exit(0);
  });
  const std::optional<platform::dispatch::SignalSource> ending = endingSignals(signalsBlocked);
  listener.resume();

  for (;;) (void)platform::dispatch::RunLoop::main().run();
}
