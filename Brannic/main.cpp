// brannic: the runner host. The host application starts it as a direct child to run exactly
// one approved command (see Brannic/core/runner_host_entry.h).
#include <signal.h>

#include <string>
#include <vector>

#include "Brannic/core/runner_host_entry.h"
#include "Platform/dispatch/signal_source.h"

int main(int argc, char** argv) {
  // Before any thread exists: SIGTERM stays pending for the signal sources that turn it into a
  // cancellation, and children still start with its default action.
  if (platform::dispatch::blockSignalsBeforeThreads({SIGTERM}) != platform::dispatch::BlockSignalsResult::blocked) {
    return brannic::kExitSoftware;
  }
  const std::vector<std::string> arguments(argv, argv + argc);
  return brannic::runnerHostMain(arguments);
}
