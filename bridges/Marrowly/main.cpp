// marrowly: the Chrome native-messaging host. Chrome starts it with the extension's origin as its
// argument (not read) and its native port on standard input and output; it relays one message to
// the host application and exits. It writes nothing to standard error, which Chrome would show
// as the extension's log.
#include <signal.h>
#include <unistd.h>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/appgroup/bundle.h"
#include "bridges/Marrowly/native_messaging_host.h"

int main() {
  // A browser that closes the port early must not kill the host mid-write: the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  const auto& bundle = platform::appgroup::mainBundle();
  const std::string group(
      kivo::bridges::appGroupIdentifier(bundle ? bundle->bundleIdentifier() : std::optional<std::string>()));
  const bridges::ExchangeEnvironment environment = bridges::ExchangeEnvironment::system();
  return bridges::marrowly::runNativeMessagingHost(STDIN_FILENO, STDOUT_FILENO, environment, group);
}
