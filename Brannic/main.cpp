// brannic: the runner host. The host application starts it as a direct child to run exactly
// one approved command (see Brannic/core/runner_host_entry.h), with no argument, or with the
// desktop forms for a desktop session.
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "Brannic/core/runner_host_entry.h"
#include "Platform/dispatch/signal_source.h"
#include "Platform/process/hand_start.h"

namespace {

constexpr const char* kUsage =
    "usage: brannic < invocation.json\n"
    "       brannic --kivo-desktop-v1 [--internet]\n"
    "       brannic --help | --version\n\n"
    "The Korvane runner host. The host application starts it as a direct child, once per approved\n"
    "command, after recording the command's lease; run a step with `korvane runner launch`.\n"
    "Without arguments it reads one RunnerHostInvocation (JSON, at most 524,288 bytes, closed\n"
    "within 5 seconds) on standard input and writes one result line on standard output. With\n"
    "--kivo-desktop-v1 it runs a desktop guest session for its signed host application, with\n"
    "the guest's network when --internet follows.\n\n"
    "Exit status: 0 a result line was written (a refusal or a failed command among them) or the\n"
    "desktop session ended; 64 no invocation could be read, an argument it does not take, or\n"
    "started from a terminal; 70 no result line, as it could not be encoded or written; 77 the\n"
    "desktop session's parent is not the signed host application.\n";

const platform::process::HelperProgram kBrannic{
    "brannic", kUsage,
    "brannic: the Korvane runner host; the host application starts it as a direct child with one "
    "invocation on standard input (run a step with `korvane runner launch`)",
    brannic::firstArgumentNotTaken};

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = platform::process::answerHandStart(kBrannic, argc, argv)) return *status;
  // Before any thread exists: SIGTERM stays pending for the signal sources that turn it into a
  // cancellation, and children still start with its default action.
  if (platform::dispatch::blockSignalsBeforeThreads({SIGTERM}) != platform::dispatch::BlockSignalsResult::blocked) {
    return kivo::runner_host::kExitSoftware;
  }
  const std::vector<std::string> arguments(argv, argv + argc);
  return brannic::runnerHostMain(arguments);
}
