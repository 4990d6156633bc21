// brannic: the runner host. The host application starts it as a direct child to run exactly
// one approved command (see Brannic/core/runner_host_entry.h).
#include <signal.h>

#include <string>
#include <vector>

#include "Brannic/core/runner_host_entry.h"
#include "Platform/dispatch/signal_source.h"
#include "Platform/process/hand_start.h"

int main(int argc, char** argv) {
  // A person at a terminal gets told what this is rather than a silent wait for an invocation.
  if (platform::process::startedByHand(argc, argv)) {
    return platform::process::explainHandStart(
        "brannic: the Korvane runner host; the host application starts it as a direct child with one "
        "invocation on standard input (run a step with `korvane runner launch`)",
        kivo::runner_host::kExitUsage);
  }
  // Before any thread exists: SIGTERM stays pending for the signal sources that turn it into a
  // cancellation, and children still start with its default action.
  if (platform::dispatch::blockSignalsBeforeThreads({SIGTERM}) != platform::dispatch::BlockSignalsResult::blocked) {
    return kivo::runner_host::kExitSoftware;
  }
  const std::vector<std::string> arguments(argv, argv + argc);
  return brannic::runnerHostMain(arguments);
}
