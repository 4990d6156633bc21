/*
 * Turns the storage and safety subcommands into calls on OperatorStorage and its results into
 * reports. storageCommands is the table that ties each command's words to a handler; a handler
 * finishes its arguments, obtains the current storage, makes one call and lists the outcome. Setup
 * and status share one report, and so do locking and clearing.
 */
#include "HostApp/storage/storage_commands.h"

#include <utility>

#include "HostApp/storage/operator_storage.h"

namespace korvane {

namespace {

using support::json::Value;

// Setup leaves out the directory's existence, which its success already implies. The key source is
// listed when the facts carry one, and a missing key file path is shown as a keychain-only key.
Report factsReport(const StorageFacts& facts, bool isSetup) {
  Report report;
  report.add("storageDirectory", facts.paths.directory.string());
  if (!isSetup) report.add("storageDirectoryExists", Value(facts.directoryExists));
  report.add("keyFile", facts.paths.keyFile ? facts.paths.keyFile->string() : std::string("none (keychain only)"));
  report.add("approvalKey", textOf(facts.key));
  if (facts.keySource) report.add("approvalKeySource", textOf(*facts.keySource));
  report.add("stateFile", facts.paths.stateFile.string());
  report.add("stateSource", textOf(facts.stateSource));
  report.add("epoch", Value(facts.epoch));
  report.add("panicLocked", Value(facts.panicLocked));
  return report;
}

Report runSetup(Arguments& args) {
  // Finishing the arguments comes first here and in the other handlers, so a refused command line
  // leaves the storage untouched.
  args.finish();
  return factsReport(OperatorStorage::current().setup(), /*isSetup=*/true);
}

Report runStatus(Arguments& args) {
  args.finish();
  return factsReport(OperatorStorage::current().status(), /*isSetup=*/false);
}

Report runEpochRaise(Arguments& args) {
  args.finish();
  const auto raise = OperatorStorage::current().raiseEpoch();
  Report report;
  report.add("previousEpoch", Value(raise.previous));
  report.add("epoch", Value(raise.current));
  // Added when the previous value came from the defaults mirror, so that the operator learns the
  // state file was not the source.
  if (raise.fromMirror) report.add("stateSource", "defaults mirror (state file missing or damaged; rewritten)");
  return report;
}

Report panicReport(bool locked) {
  const auto change = OperatorStorage::current().setPanicLocked(locked);
  Report report;
  report.add("panicLocked", Value(change.current));
  // False when the lock was already as requested: locking twice reports true the first time and
  // false the second.
  report.add("changed", Value(change.previous != change.current));
  if (change.fromMirror) report.add("stateSource", "defaults mirror (state file missing or damaged; rewritten)");
  return report;
}

Report runPanicLock(Arguments& args) {
  args.finish();
  return panicReport(true);
}

Report runPanicClear(Arguments& args) {
  args.finish();
  return panicReport(false);
}

}  // namespace

std::vector<CommandSpec> storageCommands() {
  return {
      {"storage setup", "Creates the operator storage, makes or adopts the approval key and writes the safety state",
       "korvane storage setup", runSetup},
      {"storage status",
       "Shows the operator storage, approval key presence, epoch and panic lock without changing them",
       "korvane storage status", runStatus},
      {"epoch raise", "Raises the approval session epoch by one; outstanding approvals stop being accepted",
       "korvane epoch raise", runEpochRaise},
      {"panic lock", "Sets the runner panic lock", "korvane panic lock", runPanicLock},
      {"panic clear", "Clears the runner panic lock", "korvane panic clear", runPanicClear},
  };
}

}  // namespace korvane
