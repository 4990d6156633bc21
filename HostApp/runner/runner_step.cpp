/*
 * Turns one step request into a single launch of the runner host process and keeps the plan's
 * journal in step with it. runStep drives the path: stepDescriptor checks the workspace and
 * sources and builds the command, newInvocation wraps it in fresh identifiers, and StepLease
 * writes the lease before the launch, when the process is identified and when the run is over. The
 * outcome object is shared by all of these, and the launch callbacks write into it. The order
 * matters, because the lease must be prepared before the invocation is encoded, and the run and
 * result must be in the outcome before the lease is closed.
 */
#include "HostApp/runner/runner_step.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "HostApp/cli/command.h"
#include "HostApp/cli/decoding_failure.h"
#include "HostApp/runner/guest_install_hint.h"
#include "HostApp/runner/plan_journal.h"
#include "KivoProtocol/runner_host/approved_source.h"
#include "KivoProtocol/runner_host/descriptor_validation.h"
#include "KivoProtocol/runner_host/invocation_validation.h"
#include "KivoProtocol/runner_host/runner_host_contract_error.h"
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"
#include "KivoProtocol/runner_host/terminal_command_catalog.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/fs/descriptor_path.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace korvane {
namespace {

namespace stdfs = std::filesystem;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;
using kivo::runner::RunnerLeaseState;

// These two commands have step types of their own. stepDescriptor refuses the ids when they come
// as a catalog command and sets them itself for a Linux or Apple step, and runStep looks for
// worker evidence under the same ids.
constexpr std::string_view kLinuxCommandID = "linux.run.v1";
constexpr std::string_view kAppleCommandID = "xcode.apple.run.v1";
constexpr std::string_view kManifestSuffix = ".manifest.json";
// The runner host's exit status when it read no invocation, and so ran nothing.
constexpr int kRunnerHostReadNoInvocation = 64;

// The arguments of a catalog command that accepts exactly one argument vector, so that it can be
// launched without spelling them out; empty for the others.
std::vector<std::string> defaultCatalogArguments(const std::string& commandID) {
  // A vector fixed by the catalog is taken first, and the literals below are reached only when it
  // has none. An empty return is passed on by stepDescriptor as an empty argv, which
  // validateDescriptor then judges.
  if (auto fixed = kivo::runner_host::TerminalCommandCatalog::fixedArguments(commandID)) return *fixed;
  if (commandID == "git.branch.list") return {"branch", "--list"};
  if (commandID == "git.add") return {"add", "-A"};
  return {};
}

// What the workspace and the sources hold decides what the runner host would answer, so korvane's
// finding it first ends in the same status as the runner host's refusal.
CommandError refusedAhead(const std::string& message) { return CommandError(message, kExitNotDone); }

}  // namespace

// Picks a text for people, which stepDescriptor appends when a catalog command is refused. Ids
// with a shape of their own are tested first, then those whose arguments are filled in, then a
// general answer. The texts are written by hand and nothing here checks them against the catalog,
// so a change to its rules needs a change here too.
std::string catalogArgumentsAccepted(std::string_view commandID) {
  if (commandID == "linux.run.v1") return "use --linux-source";
  if (commandID == "xcode.apple.run.v1") return "use --xcode";
  if (commandID == "xcode.list_schemes") {
    return "--arg -project --arg P.xcodeproj --arg -list (or -workspace W.xcworkspace)";
  }
  if (commandID == "xcode.build" || commandID == "xcode.test") {
    // The id decides the action word, so xcode.test gives "--arg test [--arg OPTION]..." at the
    // end.
    return "--arg -project --arg P.xcodeproj --arg -scheme --arg S --arg " +
           std::string(commandID == "xcode.build" ? "build" : "test") + " [--arg OPTION]...";
  }
  if (commandID == "git.branch.create") return "--arg checkout --arg -b --arg NAME";
  if (commandID == "git.push") return "--arg push --arg REMOTE --arg HEAD";
  if (commandID == "git.commit") return "--arg commit --arg -m --arg MESSAGE";
  if (commandID == "cli.which") return "1 to 8 tool names, each as --arg NAME";
  if (commandID == "cli.toolchain.audit") {
    return "the audited tools in this order: --arg codex --arg claude --arg opencode --arg brew --arg git "
           "--arg gh --arg node --arg npm --arg python3 --arg uv";
  }
  if (commandID == "runtime.python" || commandID == "runtime.node" || commandID == "runtime.swift") {
    return "one --arg SCRIPT, a relative path inside the workspace";
  }
  if (commandID == "runtime.pnpm") {
    return "--arg SCRIPT (test, lint, typecheck, macos:build or macos:build:release), then up to 7 more --arg";
  }
  // filesystem.list is named beside the test so that it gets this text even when
  // defaultCatalogArguments returns nothing for it.
  if (!defaultCatalogArguments(std::string(commandID)).empty() || commandID == "filesystem.list") {
    return "no --arg (its fixed arguments are filled in)";
  }
  return "takes --arg";
}

namespace {

// Returns the workspace with its links resolved. relativeSource compares path prefixes against
// this value and taskEnvironment hashes it, so both need the resolved form and not the one the
// user typed.
std::string resolvedWorkspace(const std::string& workspace) {
  if (workspace.empty()) throw refusedAhead("the workspace is empty; name a directory with --workspace");
  auto real = platform::fs::realPath(workspace);
  if (!real) {
    // The two common causes get a sentence of their own, and any other code is reported with the
    // system's text. ENOTDIR means that a component on the way is not a directory; a path that
    // ends in a plain file resolves and is caught by the check below.
    const int code = real.error().code;
    if (code == ENOENT) throw refusedAhead("the workspace " + inQuotes(workspace) + " does not exist");
    if (code == ENOTDIR) throw refusedAhead("the workspace " + inQuotes(workspace) + " is not a directory");
    throw refusedAhead(systemError("cannot resolve the workspace", workspace, code));
  }
  // With an error code the check does not throw. If the status cannot be read it returns false, so
  // that case also ends as "is not a directory".
  std::error_code error;
  if (!stdfs::is_directory(*real, error)) {
    throw refusedAhead("the workspace " + inQuotes(workspace) + " is not a directory");
  }
  return *real;
}

// The source's path relative to the workspace.
std::string relativeSource(const std::string& workspace, const std::string& source) {
  // A relative or empty source goes back unchanged and unchecked; the approved-file reader that
  // gets it next decides whether it is acceptable.
  if (source.empty() || source.front() != '/') return source;
  // The source is resolved like the workspace, so that two real paths are compared. The added
  // slash keeps a sibling out: for the workspace /w/app, the file /w/app2/a.py does not begin with
  // "/w/app/".
  auto real = platform::fs::realPath(source);
  if (!real || !real->starts_with(workspace + "/")) {
    throw refusedAhead("the source " + inQuotes(source) + " is not a file inside the workspace " + inQuotes(workspace));
  }
  // Skips the workspace and its slash: with /w/app, six characters long, /w/app/src/a.py is cut at
  // 7 and leaves src/a.py.
  return real->substr(workspace.size() + 1);
}

// The approved-file reader's refusal of a source, and after its sentence what korvane sees plainly
// at the path: that nothing is there, or that a link is, which the reader never follows.
CommandError sourceRefused(const std::string& workspace, const std::string& relative, const std::string& shown,
                           const std::exception& error) {
  std::string message = "the source " + inQuotes(shown) + " cannot be approved: " + error.what();
  std::error_code ignored;
  // symlink_status looks at the path itself, where status would follow a link and report its
  // target. It is used only to word the message, so its error is ignored, and any other file type
  // leaves the reader's sentence as it is.
  const stdfs::file_type type = stdfs::symlink_status(stdfs::path(workspace) / relative, ignored).type();
  if (type == stdfs::file_type::not_found) {
    message += " (" + inQuotes(shown) + " does not exist in the workspace " + inQuotes(workspace) + ")";
  } else if (type == stdfs::file_type::symlink) {
    message += " (" + inQuotes(shown) + " is a symbolic link, which the runner host does not follow)";
  }
  return refusedAhead(message);
}

// The one installed guest manifest, when --manifest did not name one.
std::string installedManifest(const std::string& assets) {
  std::vector<std::string> found;
  std::error_code error;
  // The error-code forms end the loop on a failed listing instead of throwing. A missing objects
  // directory therefore gives an empty list and ends in the "no Linux guest" error below.
  for (stdfs::directory_iterator it(assets + "/objects", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The name must be longer than the suffix, so a file called just ".manifest.json" does not
    // count as a guest with an empty name. "abc.manifest.json" has 17 characters, the suffix 14,
    // and the first 3, "abc", are kept.
    if (name.size() > kManifestSuffix.size() && name.ends_with(kManifestSuffix)) {
      found.push_back(name.substr(0, name.size() - kManifestSuffix.size()));
    }
  }
  if (found.empty()) {
    throw CommandError("no Linux guest is installed; install it with " + guestInstallCommand(GuestKind::linuxGuest));
  }
  // No guest is chosen among several, since directory order is unspecified and the choice could
  // differ from run to run.
  if (found.size() > 1) throw CommandError("several Linux guest manifests are installed; name one with --manifest");
  return found.front();
}

// The limits and identity shared by catalog, Linux and Apple tasks. The hash depends only on the
// label and the workspace path, so launches in one workspace get the same hash; appleArguments
// replaces it because its environment names two directories.
kivo::runner_host::RunnerHostExecutionEnvironment taskEnvironment(const std::string& workspace) {
  kivo::runner_host::RunnerHostExecutionEnvironment environment;
  environment.environmentID = "korvane-workspace";
  environment.environmentHash = support::hex::sha256Hex("korvane task environment\n" + workspace);
  environment.taskRoot = workspace;
  environment.cancellationHandleID = "korvane-runner-host-sigterm";
  environment.maxDeadlineMilliseconds = kivo::runner_host::kMaximumDeadlineMilliseconds;
  environment.maxOutputBytes = kStepOutputLimitBytes;
  environment.maxProcessCount = 16;
  environment.networkMode = "deny_by_default";
  return environment;
}

// Fills in argv and hands the descriptor back. It needs workingRoot to hold the resolved workspace
// already, because the source is made relative to it and read from it.
kivo::runner_host::RunnerHostCommandDescriptor linuxArguments(kivo::runner_host::RunnerHostCommandDescriptor descriptor,
                                                              const LinuxStep& step, const std::string& home) {
  const std::string relative = relativeSource(descriptor.workingRoot, step.source);
  std::string sourceSHA256;
  try {
    // The digest is taken from the bytes the approved reader returned, and it travels in argv
    // beside the path. That ties the command to the content as it was here: an edited source has
    // another digest.
    sourceSHA256 =
        support::hex::sha256Hex(kivo::runner_host::readApprovedSourceFile(descriptor.workingRoot, relative,
                                                                          kivo::runner_host::approvedSourceMaximumBytes)
                                    .view());
  } catch (const std::exception& error) {
    throw sourceRefused(descriptor.workingRoot, relative, step.source, error);
  }
  const std::string assets = kivo::runner_host::RunnerHostLinuxGuestManifest::assetsDirectory(home);
  // Looked for only when --manifest named none: a named guest is checked on its own.
  const std::string manifest = step.manifestSHA256 ? *step.manifestSHA256 : installedManifest(assets);
  // The loaded manifest is thrown away, since the call is made for the exception it raises when
  // the guest is unusable. This refusal comes while the descriptor is being built, before runStep
  // has prepared a lease.
  try {
    (void)kivo::runner_host::RunnerHostLinuxGuestManifest::load(manifest, assets);
  } catch (const std::exception& error) {
    std::string message = std::string("the installed Linux guest is refused: ") + error.what();
    // The install hint is added only when the error says the guest is missing, as installing is
    // not the answer to every refusal.
    if (saysLinuxGuestMissing(error.what())) message += " Hint: " + guestInstallHint(GuestKind::linuxGuest);
    throw CommandError(message);
  }
  // The entries are positional: language, relative source path, source digest, manifest digest.
  descriptor.argv = {step.language, relative, sourceSHA256, manifest};
  return descriptor;
}

// Reads and hashes one approved file for appleArguments, which uses it for the main source and for
// the UI tests. The path as the user gave it is passed along only so that a refusal can quote it.
std::string approvedDigest(const std::string& workspace, const std::string& relative, const std::string& shown) {
  try {
    return support::hex::sha256Hex(
        kivo::runner_host::readApprovedSourceFile(workspace, relative, kivo::runner_host::approvedSourceMaximumBytes)
            .view());
  } catch (const std::exception& error) {
    throw sourceRefused(workspace, relative, shown, error);
  }
}

// The task's own directory, its scratch directory inside it, and the workspace as the root the
// approved sources are read from.
kivo::runner_host::RunnerHostCommandDescriptor appleArguments(kivo::runner_host::RunnerHostCommandDescriptor descriptor,
                                                              const AppleStep& step, const std::string& taskRoot) {
  // Creating scratch also creates the task directory above it. Directories that exist already are
  // no error, which a plan launched again relies on, because its task directory keeps the same
  // path.
  std::error_code error;
  stdfs::create_directories(taskRoot + "/scratch", error);
  if (error) throw CommandError(systemError("cannot create the task directory", taskRoot, error.value()));
  // Resolved only after it is created, as a path that does not exist has no real path.
  auto real = platform::fs::realPath(taskRoot);
  if (!real) throw CommandError("the task directory " + taskRoot + " cannot be resolved");
  kivo::runner_host::RunnerHostExecutionEnvironment environment = taskEnvironment(*real);
  // The hash covers the task directory and the workspace, so changing either one changes the
  // environment's identity. The hash set by taskEnvironment covers the task directory alone.
  environment.environmentHash =
      support::hex::sha256Hex("korvane task environment\n" + *real + "\n" + descriptor.workingRoot);
  environment.workspaceRoot = descriptor.workingRoot;
  environment.scratchRoot = *real + "/scratch";
  descriptor.environment = environment;
  const bool ios = step.target == "ios";
  // The first test refuses ios when one of the three options is absent, and another target when
  // all three are given. The second catches another target with just one or two: with only
  // --runtime, the first compares false with false and passes, and the second refuses.
  if (ios != (step.runtime && step.deviceType && step.uiTests) ||
      (!ios && (step.runtime || step.deviceType || step.uiTests))) {
    throw usageError("--runtime, --device-type and --ui-tests belong to --xcode ios, which needs all three");
  }
  const std::string source = relativeSource(descriptor.workingRoot, step.source);
  // Five positional entries for every target. For ios four more follow, making nine: runtime,
  // device type, tests path and tests digest.
  descriptor.argv = {step.target, source, approvedDigest(descriptor.workingRoot, source, step.source),
                     step.developerDirectory, step.toolchainSHA256};
  if (ios) {
    const std::string tests = relativeSource(descriptor.workingRoot, *step.uiTests);
    descriptor.argv.insert(descriptor.argv.end(), {*step.runtime, *step.deviceType, tests,
                                                   approvedDigest(descriptor.workingRoot, tests, *step.uiTests)});
  }
  return descriptor;
}

support::Date now() { return support::Date::now(); }

// Builds the lease for a launch that has not started yet. The invocation must already carry its
// generation and plan digest, which StepLease::prepare sets just before the call.
kivo::runner::RunnerLeaseRecord preparedLease(const kivo::runner_host::RunnerHostInvocation& invocation,
                                              const std::optional<kivo::runner::RunnerLeaseRecord>& previous) {
  kivo::runner::RunnerLeaseRecord lease;
  lease.planID = invocation.planID;
  lease.leaseID = invocation.leaseID;
  lease.generation = invocation.generation;
  // Revisions run on across launches of a plan and do not restart. A first launch writes 1 when
  // prepared, 2 when running and 3 when closed, so the next launch is prepared at 4. The event
  // sequence below follows the same rule.
  lease.revision = previous ? previous->revision + 1 : 1;
  lease.cancellationID = support::Uuid::random();
  lease.planDigest = invocation.planDigest;
  lease.authorizationDigest = invocation.authorizationDigest;
  lease.state = RunnerLeaseState::prepared;
  lease.currentStepIndex = 0;
  lease.currentCommandID = invocation.descriptor.commandID;
  lease.currentCommandDigest = invocation.descriptorDigest;
  lease.effect.state = kivo::runner::RunnerEffectState::none;
  lease.effect.verification = "pending";
  lease.lastEventSequence = previous ? previous->lastEventSequence + 1 : 1;
  lease.startedAt = now();
  lease.updatedAt = lease.startedAt;
  return lease;
}

// A lease still in force belongs to a launch that has not been closed: it is not replaced.
bool leaseMayBeReplaced(RunnerLeaseState state) {
  // A launch that stopped before running() recorded anything leaves a prepared lease behind, and
  // that does not block the plan. States not listed, running and unresolved among them, fall to
  // the default and make prepare() refuse the new launch.
  switch (state) {
    case RunnerLeaseState::prepared:
    case RunnerLeaseState::completed:
    case RunnerLeaseState::failed:
    case RunnerLeaseState::cancelled:
    case RunnerLeaseState::partial:
    case RunnerLeaseState::retired: return true;
    default: return false;
  }
}

// Each recorded change of a lease raises both counters by one. The two closing functions do the
// same themselves, because they take their time from the caller and use it for several fields.
void advance(kivo::runner::RunnerLeaseRecord& lease) {
  lease.revision += 1;
  lease.lastEventSequence += 1;
  lease.updatedAt = now();
}

// The journal's status text is the lease state's own JSON value, so the two agree once a lease is
// closed.
std::string journalStatus(RunnerLeaseState state) { return std::string(support::json::rawValue(state)); }

}  // namespace

// Builds the full command for any of the three step kinds and checks it, throwing when it would be
// refused. The resolved workspace goes in first, since everything after it reads workingRoot.
kivo::runner_host::RunnerHostCommandDescriptor stepDescriptor(const RunnerStepRequest& request, const std::string& home,
                                                              const std::string& taskRoot) {
  kivo::runner_host::RunnerHostCommandDescriptor descriptor;
  descriptor.workingRoot = resolvedWorkspace(request.workspace);
  descriptor.cwd = ".";
  descriptor.outputLimitBytes = kStepOutputLimitBytes;
  if (const auto* catalog = std::get_if<CatalogStep>(&request.command)) {
    if (!kivo::runner_host::TerminalCommandCatalog::isCommandID(catalog->commandID)) {
      throw usageError("unknown command id \"" + catalog->commandID + "\"");
    }
    if (catalog->commandID == kLinuxCommandID) throw usageError("run linux.run.v1 with --linux-source");
    if (catalog->commandID == kAppleCommandID) throw usageError("run xcode.apple.run.v1 with --xcode");
    descriptor.commandID = catalog->commandID;
    // Arguments from the user are taken as they stand, and the defaults step in only when none
    // were given. The two are not merged.
    descriptor.argv = catalog->arguments.empty() ? defaultCatalogArguments(catalog->commandID) : catalog->arguments;
    descriptor.deadlineMilliseconds = request.deadlineMilliseconds.value_or(kCatalogDefaultDeadlineMilliseconds);
    if (kivo::runner_host::TerminalCommandCatalog::requiresEnvironment(descriptor.commandID)) {
      descriptor.environment = taskEnvironment(descriptor.workingRoot);
    }
  } else if (const auto* apple = std::get_if<AppleStep>(&request.command)) {
    // The id and the deadline are set before the descriptor is moved into appleArguments, which
    // changes other fields and returns it. The Linux branch works the same way.
    descriptor.commandID = kAppleCommandID;
    descriptor.deadlineMilliseconds = request.deadlineMilliseconds.value_or(kAppleDefaultDeadlineMilliseconds);
    // Only this kind of step uses taskRoot, so for the others it may be empty.
    if (taskRoot.empty()) throw CommandError("a developer-tool task needs a task directory");
    descriptor = appleArguments(std::move(descriptor), *apple, taskRoot);
  } else {
    descriptor.commandID = kLinuxCommandID;
    descriptor.deadlineMilliseconds = request.deadlineMilliseconds.value_or(kLinuxDefaultDeadlineMilliseconds);
    descriptor.environment = taskEnvironment(descriptor.workingRoot);
    descriptor = linuxArguments(std::move(descriptor), std::get<LinuxStep>(request.command), home);
  }
  // The runner host's own validation is run here, so a bad command is refused before a journal is
  // written or a process is started. The list of accepted arguments is added for catalog steps
  // alone, because the argv of the other two is built by this code and not typed by the user.
  if (const auto refused = kivo::runner_host::validateDescriptor(descriptor)) {
    std::string message = "the runner host would refuse " + descriptor.commandID + ": " +
                          std::string(kivo::runner_host::errorDescription(*refused));
    if (std::holds_alternative<CatalogStep>(request.command)) {
      message += " (" + descriptor.commandID + " accepts " + catalogArgumentsAccepted(descriptor.commandID) + ")";
    }
    throw refusedAhead(message);
  }
  return descriptor;
}

// Closes a lease from a decoded result. State, cleanup and effect are worked out separately, so a
// cancelled lease can still record a partial effect. The caller supplies one time, which every
// timestamp set here shares.
void closeLease(kivo::runner::RunnerLeaseRecord& lease, const kivo::runner_host::RunnerHostExecutionResult& result,
                bool cancellationSent, support::Date at) {
  lease.revision += 1;
  lease.lastEventSequence += 1;
  lease.updatedAt = at;
  lease.terminalAt = at;
  const bool unresolved = result.cleanup == RunnerCancellationCleanup::unresolved;
  // Tested before anything else: while the cleanup is unresolved, neither success nor cancellation
  // may close the lease as finished. The resulting state also keeps leaseMayBeReplaced from
  // letting another launch take the plan.
  if (unresolved) {
    lease.state = RunnerLeaseState::unresolved;
  } else if (result.errorCode == "cancelled" || (cancellationSent && result.errorCode)) {
    lease.state = RunnerLeaseState::cancelled;
  } else if (result.errorCode) {
    lease.state = RunnerLeaseState::failed;
  } else {
    lease.state = RunnerLeaseState::completed;
  }
  switch (result.cleanup) {
    case RunnerCancellationCleanup::notNeeded:
      lease.cleanup.state = kivo::runner::RunnerCleanupState::notRequested;
      break;
    case RunnerCancellationCleanup::observed: lease.cleanup.state = kivo::runner::RunnerCleanupState::verified; break;
    case RunnerCancellationCleanup::hardStopped:
      lease.cleanup.state = kivo::runner::RunnerCleanupState::hardStop;
      break;
    case RunnerCancellationCleanup::unresolved:
      lease.cleanup.state = kivo::runner::RunnerCleanupState::unresolved;
      break;
  }
  lease.cleanup.observedAt = at;
  lease.cleanup.reasonCode = result.errorCode;
  // Without an error code the effect is completed, whatever result.effect says. That field is
  // consulted only for a run that failed or was cancelled, and a value other than partial or
  // unknown is recorded as none.
  if (!result.errorCode) {
    lease.effect.state = kivo::runner::RunnerEffectState::completed;
  } else if (result.effect == RunnerCancellationEffect::partial) {
    lease.effect.state = kivo::runner::RunnerEffectState::partial;
  } else if (result.effect == RunnerCancellationEffect::unknown) {
    lease.effect.state = kivo::runner::RunnerEffectState::unknown;
  } else {
    lease.effect.state = kivo::runner::RunnerEffectState::none;
  }
  lease.effect.verification = "runnerProcess";
  if (cancellationSent) {
    lease.cancellation.requested = true;
    lease.cancellation.requestedBy = kivo::runner::RunnerCancellationRequester::cli;
    lease.cancellation.observedAt = at;
  }
  lease.retentionClass = unresolved ? kivo::runner::RunnerLeaseRetentionClass::unresolved
                                    : kivo::runner::RunnerLeaseRetentionClass::terminal;
}

// Closes a lease when no usable result came, judging by what is known of the process. Three cases
// are tried in order: the invocation was not fully sent, something started by the run may still be
// alive, or everything has ended. The reason text is kept as the effect's verification.
void closeLeaseWithoutResult(kivo::runner::RunnerLeaseRecord& lease, const std::string& reason,
                             const RunnerHostRun& run, support::Date at) {
  lease.revision += 1;
  lease.lastEventSequence += 1;
  lease.updatedAt = at;
  lease.terminalAt = at;
  lease.effect.verification = reason;
  // Without the whole invocation the runner host ran nothing; without a known end of it and of
  // what it left behind, anything may have run, and something may still run.
  const auto settle = [&lease](RunnerLeaseState state, kivo::runner::RunnerCleanupState cleanup, const char* reasonCode,
                               kivo::runner::RunnerEffectState effect,
                               kivo::runner::RunnerLeaseRetentionClass retention) {
    lease.state = state;
    lease.cleanup.state = cleanup;
    lease.cleanup.reasonCode = reasonCode;
    lease.effect.state = effect;
    lease.retentionClass = retention;
  };
  // Whatever korvane did to the runner host was asked for, however the run ended.
  if (run.endedByUs()) {
    // The watchdog takes precedence as the requester, so a run that was both cancelled and timed
    // out is recorded as a timeout.
    lease.cancellation.requested = true;
    lease.cancellation.requestedBy = run.watchdogFired ? kivo::runner::RunnerCancellationRequester::timeout
                                                       : kivo::runner::RunnerCancellationRequester::cli;
    lease.cancellation.observedAt = at;
  }
  // A run the watchdog ended is not called cancelled, even if a cancellation was sent as well: it
  // closes as failed, or as unresolved when descendants remain.
  const bool cancelled = (run.cancelSent || run.forwardedSignal.has_value()) && !run.watchdogFired;
  if (!run.invocationSent) {
    // Cancelled before the whole invocation reached it, the run never began.
    return settle(cancelled ? RunnerLeaseState::cancelled : RunnerLeaseState::failed,
                  kivo::runner::RunnerCleanupState::notRequested, cancelled ? "cancelled" : "not_started",
                  kivo::runner::RunnerEffectState::none, kivo::runner::RunnerLeaseRetentionClass::terminal);
  }
  // A cancellation makes no difference here, as processes that may still be running outweigh it.
  // The unresolved state makes prepare() refuse later launches of this plan.
  if (!run.descendantsEnded) {
    return settle(RunnerLeaseState::unresolved, kivo::runner::RunnerCleanupState::unresolved, "no_result",
                  kivo::runner::RunnerEffectState::unknown, kivo::runner::RunnerLeaseRetentionClass::unresolved);
  }
  // The runner host and everything it started have ended and been reaped: the run is over,
  // though what it did before is not known (unless it never read the invocation).
  lease.state = cancelled ? RunnerLeaseState::cancelled : RunnerLeaseState::failed;
  // A hard stop is recorded when the runner host did not exit by itself or when at least one
  // leftover process had to be ended. Verified needs both: an exit and no leftovers.
  lease.cleanup.state = !run.exited || run.leftoversEnded > 0 ? kivo::runner::RunnerCleanupState::hardStop
                                                              : kivo::runner::RunnerCleanupState::verified;
  lease.cleanup.observedAt = at;
  lease.cleanup.reasonCode = run.watchdogFired ? "watchdog" : cancelled ? "cancelled" : "no_result";
  // The status is read only together with exited. With status 64 nothing was run, so the effect is
  // none; after any other ending it stays unknown.
  lease.effect.state = run.exited && run.status == kRunnerHostReadNoInvocation
                           ? kivo::runner::RunnerEffectState::none
                           : kivo::runner::RunnerEffectState::unknown;
  lease.retentionClass = kivo::runner::RunnerLeaseRetentionClass::terminal;
}

namespace {

// The invocation of one launch, all but where its journal is and what the plan's journal decides
// (its generation and plan digest).
kivo::runner_host::RunnerHostInvocation newInvocation(const RunnerStepRequest& request, const std::string& home,
                                                      const std::string& storage) {
  kivo::runner_host::RunnerHostInvocation invocation;
  // The plan id is settled first because the task directory below is named after it. Without a
  // requested plan a random id starts a new one, and so a new journal.
  invocation.planID = request.planID.value_or(support::Uuid::random());
  // Each plan's developer-tool task has a directory of its own, the same on every launch.
  invocation.descriptor = stepDescriptor(request, home, storage + "/tasks/" + invocation.planID.string());
  // These identifiers are new on every launch, even for the same plan, and decodeResult compares
  // them to tell this launch's answer from another's.
  invocation.leaseID = support::Uuid::random();
  invocation.helperInstanceID = support::Uuid::random();
  invocation.launchNonce = support::Uuid::random();
  // Taken once the descriptor is complete, since a later change to it would no longer match. The
  // authorization digest adds the lease id, so the same command gets a different one at each
  // launch.
  invocation.descriptorDigest = kivo::runner_host::descriptorDigest(invocation.descriptor);
  invocation.authorizationDigest = support::hex::sha256Hex("korvane authorization\n" + invocation.leaseID.string() +
                                                           "\n" + invocation.descriptorDigest);
  return invocation;
}

// The plan's lease through one launch: prepared in the journal before anything starts (the
// journal is writable and no other launch holds the plan), running once the runner host is
// identified, and closed with what the run gave.
class StepLease {
 public:
  // Holds references and no copies, so the journals and the outcome must outlive this object;
  // runStep declares both before it. The run and the result are read from the outcome when the
  // lease is closed, not now.
  StepLease(const PlanJournals& journals, RunnerStepOutcome& outcome) : journals_(journals), outcome_(outcome) {}

  // Completes the invocation from the journal (a refused one throws) and records the lease.
  void prepare(const std::string& storage) {
    kivo::runner_host::RunnerHostInvocation& invocation = outcome_.invocation;
    // Reading the previous lease and writing the new one happen within one update. Both refusals
    // throw before the callback has changed the journal.
    journals_.update(invocation.planID, [&](std::optional<kivo::runner::ExecutionJournal>& journal) {
      std::optional<kivo::runner::RunnerLeaseRecord> previous;
      if (journal && journal->runnerLease) previous = journal->runnerLease;
      if (previous && !leaseMayBeReplaced(previous->state)) {
        throw CommandError("plan " + invocation.planID.string() + " has a runner lease in state " +
                           journalStatus(previous->state) + "; it is not replaced");
      }
      // The generation counts launches of the plan, so a previous 2 becomes 3. The plan digest is
      // carried over unchanged, and only a plan without a lease derives one from its id.
      invocation.generation = previous ? previous->generation + 1 : 1;
      invocation.planDigest =
          previous ? previous->planDigest : support::hex::sha256Hex("korvane plan\n" + invocation.planID.string());
      // The invocation can be checked as a whole only here, after the journal has supplied its
      // last two fields.
      if (const auto refused = kivo::runner_host::validateInvocation(invocation, storage)) {
        throw refusedAhead("the runner host would refuse the invocation: " +
                           std::string(kivo::runner_host::errorDescription(*refused)));
      }
      lease_ = preparedLease(invocation, previous);
      outcome_.cancellationID = lease_.cancellationID;
      // Only a new journal gets a start time, so a plan launched again keeps its first one. The
      // end time of an earlier launch is cleared below, as the plan is running again.
      if (!journal) {
        journal.emplace();
        journal->planID = invocation.planID;
        journal->startedAt = lease_.startedAt;
      }
      journal->status = "running";
      journal->endedAt.reset();
      journal->runnerLease = lease_;
    });
  }

  // Called through the recordLease callback with the identity of the started process. The process
  // id is stored with its start time, because the system can give the same id to a later process.
  void running(const kivo::runner_host::RunnerHostProcessIdentity& identity, const std::string& bundleRevision) {
    const kivo::runner_host::RunnerHostInvocation& invocation = outcome_.invocation;
    kivo::runner::RunnerHelperIdentity helper;
    helper.helperInstanceID = invocation.helperInstanceID;
    helper.bundleID = std::string(kivo::runner_host::kRunnerHostIdentifier);
    helper.bundleRevision = bundleRevision;
    helper.pid = identity.pid;
    helper.startTimeSeconds = identity.startTimeSeconds;
    helper.startTimeMicroseconds = identity.startTimeMicroseconds;
    // The journal holds a digest of the nonce, not the nonce itself, which goes to the runner host
    // inside the invocation.
    helper.launchNonceDigest = kivo::runner_host::launchNonceDigest(invocation.launchNonce);
    helper.directChild = true;
    lease_.helper = helper;
    lease_.state = RunnerLeaseState::running;
    lease_.effect.state = kivo::runner::RunnerEffectState::dispatched;
    advance(lease_);
    // Not terminal: the journal's status is "running" since prepare(), and only the lease is
    // replaced.
    record(false);
  }

  // For a run that gave a result. The outcome's run and result must both be filled in by now, as
  // the lease is closed from them.
  void closed() {
    const RunnerHostRun& run = outcome_.run;
    closeLease(lease_, outcome_.result, run.cancelSent || run.forwardedSignal.has_value(), now());
    record(true);
  }

  // The step's failure, with where the lease was closed (or that it could not be recorded).
  CommandError closedWithoutResult(const CommandError& error) {
    // The lease is closed before the message is put together, since the message quotes its final
    // state. The same error text also goes into the lease.
    closeLeaseWithoutResult(lease_, error.what(), outcome_.run, now());
    std::string closed = "; plan " + outcome_.invocation.planID.string() + ", lease " + journalStatus(lease_.state);
    try {
      record(true);
      closed += " in " + outcome_.journalPath;
    } catch (const CommandError&) {
      // The failure that ended the step is the one to report.
      closed += " (not recorded)";
    }
    // A run korvane cancelled before its result ended as asked once nothing of it runs any more.
    const bool cancelled = lease_.state == RunnerLeaseState::cancelled && cancelledWithoutResult(outcome_.run);
    // A cancelled run reports kExitNotDone, while any other failure keeps the exit status of the
    // error that caused it.
    return CommandError(error.what() + closed, cancelled ? kExitNotDone : error.exitStatus());
  }

 private:
  void record(bool terminal) {
    journals_.update(outcome_.invocation.planID, [&](std::optional<kivo::runner::ExecutionJournal>& journal) {
      // prepare() wrote the journal, so its absence now is an error; creating it again would lose
      // what it held.
      if (!journal) throw CommandError("the journal of plan " + outcome_.invocation.planID.string() + " disappeared");
      journal->runnerLease = lease_;
      if (terminal) {
        journal->status = journalStatus(lease_.state);
        // updatedAt was set when the lease was closed, so the journal and the lease end at the
        // same moment.
        journal->endedAt = lease_.updatedAt;
      }
    });
    // Set after the update has returned, so the outcome shows the last state that was actually
    // recorded. If the update throws, the earlier value stays.
    outcome_.leaseState = lease_.state;
  }

  const PlanJournals& journals_;
  RunnerStepOutcome& outcome_;
  // The working copy. Changes are made here first, and record() then copies the whole lease into
  // the journal.
  kivo::runner::RunnerLeaseRecord lease_;
};

// The runner host's one result line, decoded and checked to answer this invocation. A line that
// does not is no result: the run is then judged as one that gave none.
kivo::runner_host::RunnerHostExecutionResult decodeResult(const std::string& line,
                                                          const kivo::runner_host::RunnerHostInvocation& invocation) {
  kivo::runner_host::RunnerHostExecutionResult r;
  try {
    support::json::decode(line, r);
  } catch (const std::exception& error) {
    throw CommandError(decodingFailure("the runner host's result line", error, line));
  }
  // All five values must match. The plan id alone would not do, as an earlier launch of the same
  // plan shares it, whereas the lease, helper and nonce are new each time.
  if (r.planID != invocation.planID || r.leaseID != invocation.leaseID || r.generation != invocation.generation ||
      r.helperInstanceID != invocation.helperInstanceID || r.launchNonce != invocation.launchNonce) {
    throw CommandError("the runner host answered another invocation");
  }
  return r;
}

// A worker's evidence in the result's standard output; nothing when that is not its evidence.
template <typename Evidence>
void readEvidence(const RunnerStepOutcome& outcome, std::string_view commandID, std::optional<Evidence>& evidence) {
  if (outcome.invocation.descriptor.commandID != commandID || outcome.result.stdout.empty()) return;
  try {
    // The decoder needs an object to fill, so one is put in place first. If decoding fails it is
    // removed again, and callers see no evidence instead of a half-filled one.
    evidence.emplace();
    support::json::decode(outcome.result.stdout, *evidence);
  } catch (const std::exception&) {
    evidence.reset();
  }
}

void showProgress(const char* line) {
  // Progress goes to standard error, which leaves standard output to the command's own output. The
  // flush makes the line visible before a long wait.
  std::fputs(line, stderr);
  std::fflush(stderr);
}

}  // namespace

// Runs the step from request to closed lease. A refusal before or during prepare() is thrown as it
// is, while a CommandError during the launch first closes the lease. A result that carries an
// error code is not thrown: it comes back in the outcome for the caller to judge.
RunnerStepOutcome runStep(const RunnerStepRequest& request, const HostInstallation& host) {
  const std::string home = platform::appgroup::StandardDirectories::current().home;
  const std::string storage = operatorStorage();
  RunnerStepOutcome outcome;
  outcome.invocation = newInvocation(request, home, storage);
  // Read before the lease is prepared, so a failure here leaves the plan's journal untouched.
  const std::string bundleRevision = host.brannicBundleVersion();
  const PlanJournals journals(storage);
  // Must be set before prepare(), which validates the complete invocation.
  outcome.invocation.journalDirectory = journals.directory();
  outcome.journalPath = journals.path(outcome.invocation.planID);
  StepLease lease(journals, outcome);
  lease.prepare(storage);

  RunnerHostRequest launch;
  launch.executable = host.brannicExecutable();
  launch.environment = HostInstallation::serviceEnvironment();
  // Encoded after prepare(), because the generation and the plan digest are not known earlier.
  launch.invocation = support::json::encode(outcome.invocation);
  launch.cancelAfter = request.cancelAfter;
  // Two minutes beyond the step's own deadline, so a step limited to 60000 ms is given 180 seconds
  // before the watchdog fires.
  launch.watchdog =
      std::chrono::milliseconds(outcome.invocation.descriptor.deadlineMilliseconds) + std::chrono::minutes(2);
  // The callbacks capture local objects by reference, which holds because runRunnerHost is called
  // within this same function.
  launch.recordLease = [&](const kivo::runner_host::RunnerHostProcessIdentity& identity) {
    lease.running(identity, bundleRevision);
  };
  launch.acceptResult = [&outcome](const std::string& line) {
    outcome.result = decodeResult(line, outcome.invocation);
  };

  // The runner host writes nothing but its result, so waiting is shown here, on standard error.
  showProgress(std::holds_alternative<LinuxStep>(request.command)
                   ? "korvane: starting the runner host; the Linux guest boots first, which takes seconds\n"
                   : "korvane: starting the runner host\n");
  try {
    // The run is stored before it is checked for a result, since closing the lease depends on how
    // the process ended. A missing result is raised as a CommandError, so it takes the same path
    // as a failed launch.
    outcome.run = runRunnerHost(launch);
    if (const std::optional<std::string> reason = missingResultReason(outcome.run)) throw CommandError(*reason);
  } catch (const CommandError& error) {
    throw lease.closedWithoutResult(error);
  }
  // Only now: a run without a result ends with the one message that says why.
  showProgress("korvane: the runner host's result is in\n");
  // A descriptor has one command id, so at most one of these two calls fills anything in, and a
  // catalog command gets neither.
  readEvidence(outcome, kLinuxCommandID, outcome.evidence);
  readEvidence(outcome, kAppleCommandID, outcome.appleEvidence);
  // Stands outside the try block, so a failure to record a finished run is reported as itself and
  // does not close the lease a second time as one without a result.
  lease.closed();
  return outcome;
}

}  // namespace korvane
