// marrowly: the Chrome native-messaging host. Chrome starts it with the extension's origin as its
// argument (not read) and its native port on standard input and output; it relays one message to
// the host application and exits. It writes nothing to standard error, which Chrome would show
// as the extension's log, except when a person starts it from a terminal (or with --help): then
// one line says what it is, and it exits with 64 without reading.
#include <signal.h>
#include <unistd.h>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/appgroup/bundle.h"
#include "Platform/process/hand_start.h"
#include "bridges/Marrowly/native_messaging_host.h"

int main(int argc, char** argv) {
  if (platform::process::startedByHand(argc, argv)) {
    return platform::process::explainHandStart(
        "marrowly: Korvane's native-messaging host for Chromium; the browser starts it with one framed "
        "message on standard input (register it with `korvane bridge install-chrome-host`)",
        64);
  }
  // A browser that closes the port early must not kill the host mid-write: the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  const auto& bundle = platform::appgroup::mainBundle();
  const std::string group(
      kivo::bridges::appGroupIdentifier(bundle ? bundle->bundleIdentifier() : std::optional<std::string>()));
  const bridges::ExchangeEnvironment environment = bridges::ExchangeEnvironment::system();
  return bridges::marrowly::runNativeMessagingHost(STDIN_FILENO, STDOUT_FILENO, environment, group);
}
