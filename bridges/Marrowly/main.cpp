// marrowly: the Chrome native-messaging host. Chrome starts it with the extension's origin as its
// argument (taken, not read) and its native port on standard input and output; it relays one
// message to the host application and exits. It writes nothing to standard error, which Chrome
// would show as the extension's log, except to a person: --help and --version are answered, and
// any other argument, or a terminal on standard input, ends it with 64 before it reads anything.
#include <signal.h>
#include <unistd.h>

#include <optional>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/appgroup/bundle.h"
#include "Platform/process/hand_start.h"
#include "bridges/Marrowly/native_messaging_host.h"

namespace {

constexpr const char* kUsage =
    "usage: marrowly chrome-extension://EXTENSION_ID/ [--parent-window=N] < framed message\n"
    "       marrowly --help | --version\n\n"
    "Korvane's native-messaging host for Chromium. The browser starts it with the extension's\n"
    "origin when the extension connects to com.velmora.korvane.marrowly (register it with\n"
    "`korvane bridge install-chrome-host`). It reads one framed message on standard input (a\n"
    "4-byte little-endian length, then the message), relays it to the host application and\n"
    "writes one framed answer on standard output.\n\n"
    "Exit status: 0 the host application's answer, or {\"ok\":false,\"error\":\"response_timeout\"}\n"
    "when none came within 10 seconds; 1 a framed group_container_unavailable or\n"
    "stdin_read_failed answer; 64 an argument it does not take, or started from a terminal.\n";

const platform::process::HelperProgram kMarrowly{
    "marrowly", kUsage,
    "marrowly: Korvane's native-messaging host for Chromium; the browser starts it with one framed "
    "message on standard input (register it with `korvane bridge install-chrome-host`)",
    bridges::marrowly::firstArgumentNotTaken};

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = platform::process::answerHandStart(kMarrowly, argc, argv)) return *status;
  // A browser that closes the port early must not kill the host mid-write: the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  const auto& bundle = platform::appgroup::mainBundle();
  const std::string group(
      kivo::bridges::appGroupIdentifier(bundle ? bundle->bundleIdentifier() : std::optional<std::string>()));
  const bridges::ExchangeEnvironment environment = bridges::ExchangeEnvironment::system();
  return bridges::marrowly::runNativeMessagingHost(STDIN_FILENO, STDOUT_FILENO, environment, group);
}
