/*
 * Runs one approved source file in a Linux guest and turns what happened into a single result.
 * Admission comes first and throws on a failed check, so a refused request never reaches a worker.
 * Once the worker has started, control stays in a loop that turns the main run loop in short
 * slices until an outcome lands in a shared slot or the give-up time passes. The SIGTERM flag and
 * that slot are shared pointers, held jointly by the callbacks and the waiting function. An
 * observed outcome is encoded as JSON evidence, from which the result's output, cleanup state and
 * error code are then filled.
 */
#include "Brannic/workers/linux/linux_command.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "Brannic/core/runner_lease_journal_reader.h"
#include "KivoProtocol/runner_host/approved_source.h"
#include "KivoProtocol/runner_host/invocation_validation.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "KivoProtocol/runner_host/runner_host_linux_evidence.h"
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"
#include "KivoProtocol/runner_host/runner_host_linux_invocation.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/dispatch/signal_source.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace brannic {
namespace runner_host_linux_text = kivo::runner_host::runner_host_linux_text;
using kivo::runner_host::childIdentity;
using kivo::runner_host::LinuxVirtualMachineResult;
using kivo::runner_host::rawValue;
using kivo::runner_host::readApprovedSourceFile;
using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostLinuxError;
using kivo::runner_host::RunnerHostLinuxEvidence;
using kivo::runner_host::RunnerHostLinuxGuestManifest;
using kivo::runner_host::RunnerHostLinuxInvocation;
using kivo::runner_host::RunnerHostProcessIdentity;
using kivo::runner_host::validateLease;

namespace {

namespace dispatch = platform::dispatch;
using Clock = std::chrono::steady_clock;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;

// Upper bound for one turn of the run loop; the give-up time is compared again between turns.
constexpr auto kRunLoopSlice = std::chrono::milliseconds(20);
// How long past its own deadline and stop grace a worker may take to report before the run is
// given up as unobserved.
constexpr auto kResultMargin = std::chrono::seconds(30);

// Throws the type that describe() looks for, so the sentence ends up as the message of the refusal
// result.
[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }

// If the identity cannot be read, the real pid is kept and the other two fields are zero;
// validateLease later receives that value as the run's own identity.
RunnerHostProcessIdentity ownIdentity() {
  return RunnerHostProcessIdentity::of(::getpid()).value_or(RunnerHostProcessIdentity{::getpid(), 0, 0});
}

// The parsed arguments stay beside the request because the evidence needs both digests after the
// run.
struct AdmittedRun {
  RunnerHostLinuxInvocation arguments;
  LinuxVirtualMachineRequest request;
};

// Steps before any guest exists; throws with the refusal's sentence.
AdmittedRun admit(const RunnerHostCommandDescriptor& descriptor, const LinuxRunServices& services) {
  AdmittedRun run{RunnerHostLinuxInvocation::parse(descriptor.argv), {}};
  const std::string& sourceSHA256 = run.arguments.sourceSHA256;
  // The form is checked before the file is read. The comparison below is plain string equality, so
  // a digest in upper case is refused here instead of being reported as changed source.
  if (!support::hex::isLowercaseSHA256Hex(sourceSHA256)) {
    refuse("Source content identity is invalid.");
  }
  // The bytes hashed here are the same ones later moved into the request, so the guest gets
  // exactly what was checked, with no second read in between.
  support::Bytes source =
      readApprovedSourceFile(descriptor.workingRoot, run.arguments.sourcePath, kLinuxSourceBudgetBytes);
  if (support::hex::sha256Hex(std::span<const std::uint8_t>(source.data(), source.size())) != sourceSHA256) {
    refuse(runner_host_linux_text::sourceChangedAfterApproval);
  }
  const std::string assets = RunnerHostLinuxGuestManifest::assetsDirectory(services.homeDirectory);
  const RunnerHostLinuxGuestManifest manifest =
      RunnerHostLinuxGuestManifest::load(run.arguments.manifestSHA256, assets);
  const std::optional<LinuxVirtualMachineRequest::Language> language = linuxLanguageNamed(run.arguments.language);
  if (!language) refuse("Unsupported guest language.");

  LinuxVirtualMachineRequest& request = run.request;
  request.kernelURL = manifest.kernelURL;
  request.kernelSHA256 = manifest.kernelSHA256;
  request.ramdiskURL = manifest.ramdiskURL;
  request.ramdiskSHA256 = manifest.ramdiskSHA256;
  request.source = std::move(source);
  request.sourceSHA256 = sourceSHA256;
  request.language = *language;
  request.transportVersion = kLinuxTransportVersion;
  // Manifest names that linuxLanguageNamed does not know are skipped and do not fail the
  // admission.
  for (const std::string& name : manifest.languages) {
    if (auto supported = linuxLanguageNamed(name)) request.supportedLanguages.push_back(*supported);
  }
  // Divides as floating point to keep fractions: 1500 ms becomes 1.5 s, where integer division
  // would give 1.
  request.timeoutSeconds = static_cast<double>(descriptor.deadlineMilliseconds) / 1000.0;
  request.memoryMiB = kLinuxMemoryMiB;
  request.outputLimitBytes = descriptor.outputLimitBytes;
  return run;
}

std::string describe(const std::exception& error) {
  if (const auto* refusal = dynamic_cast<const RunnerHostLinuxError*>(&error)) return refusal->description();
  return error.what();
}

RunnerHostExecutionResult admissionRefusal(const RunnerHostInvocation& invocation, std::string message) {
  return RunnerHostExecutionResult::refusal(invocation, "linux_admission_rejected", std::move(message),
                                            RunnerCancellationCleanup::notNeeded, RunnerCancellationEffect::none);
}

// Expects a freshly started result, since errorCode stays untouched on success. A run that
// completes with exit code 3 on a stopped worker still gets an error code, made of "linux_" and
// the termination's raw value, and the message carries "exit 3".
void fillFromRun(RunnerHostExecutionResult& result, const LinuxVirtualMachineResult& run, const std::string& evidence,
                 std::int64_t outputLimit) {
  const std::string termination(rawValue(run.termination));
  // Evidence is passed on whole or not at all, because JSON cut at the limit could not be parsed.
  // With a limit of 1000, 1200 bytes of evidence leave stdout empty and set outputTruncated.
  const bool fits = static_cast<std::int64_t>(evidence.size()) <= outputLimit;
  result.exitCode = run.exitCode;
  result.cleanup = run.workerStopped ? RunnerCancellationCleanup::observed : RunnerCancellationCleanup::unresolved;
  result.effect = run.workerStopped ? RunnerCancellationEffect::none : RunnerCancellationEffect::unknown;
  result.outputTruncated = run.termination == LinuxVirtualMachineResult::Termination::outputLimit || !fits;
  result.stdout = fits ? evidence : std::string();
  // An absent exit code compares unequal to 0, so a run without an observed exit code is not
  // clean.
  const bool clean = run.termination == LinuxVirtualMachineResult::Termination::completed && run.exitCode == 0;
  // An unstopped worker outranks any other failure; how the run ended then shows only in the
  // message.
  if (!run.workerStopped) {
    result.errorCode = "teardown_unresolved";
  } else if (!clean || !fits) {
    result.errorCode = "linux_" + termination;
  }
  if (result.errorCode) {
    result.errorMessage = "Linux execution " + termination + "; exit " +
                          (run.exitCode ? std::to_string(*run.exitCode) : std::string("unobserved")) +
                          "; VM stopped: " + (run.workerStopped ? "true" : "false") + ".";
  }
}

}  // namespace

// Asked again and again during a run, so the cheap checks come before the journal read.
bool linuxRunShouldStop(const LinuxStopContext& context) {
  if (context.stopRequested && *context.stopRequested) return true;
  // The system gives an orphaned process a new parent, so a different pid here means the original
  // parent has gone.
  if (::getppid() != context.parent.pid) return true;
  // A pid can be reused, so a matching number alone does not prove that it is the same parent.
  if (childIdentity(context.parent.pid) != context.parent) return true;
  const std::string storage = context.operatorStorageDirectory();
  const std::optional<kivo::runner::RunnerLeaseRecord> lease =
      RunnerLeaseJournalReader::read(context.invocation.planID, context.invocation.journalDirectory, storage);
  if (!lease) return true;
  // validateLease returns a value when it objects, so an empty return means the run may go on.
  return validateLease(context.invocation, *lease, context.self).has_value();
}

RunnerHostExecutionResult runLinuxCommand(const RunnerHostInvocation& invocation,
                                          const RunnerHostCommandDescriptor& descriptor,
                                          const RunnerHostChildIdentity& parent, const LinuxRunServices& services) {
  RunnerHostExecutionResult result = RunnerHostExecutionResult::start(invocation);
  std::optional<AdmittedRun> run;
  try {
    run = admit(descriptor, services);
  } catch (const std::exception& error) {
    return admissionRefusal(invocation, describe(error));
  }

  // The handler runs on the main queue, which the wait loop below drains, so a plain bool is
  // enough. The flag changes only while that loop is turning.
  auto stopRequested = std::make_shared<bool>(false);
  std::optional<dispatch::SignalSource> termination;
  // If the signal source cannot be started, the run goes ahead and the parent and lease checks can
  // still stop it.
  if (auto source = dispatch::SignalSource::start({SIGTERM}, dispatch::mainQueue(),
                                                  [stopRequested](int) { *stopRequested = true; })) {
    termination.emplace(std::move(*source));
  }
  LinuxStopContext context{stopRequested, parent, invocation, ownIdentity(), services.operatorStorageDirectory};
  // Shared with the completion callback, so an outcome that arrives after this function has given
  // up is not written into a dead stack frame.
  auto slot = std::make_shared<std::optional<LinuxVirtualMachineResult>>();
  std::shared_ptr<LinuxVirtualMachineWorker> worker;
  try {
    worker = services.makeWorker();
    worker->start(
        run->request, [context] { return linuxRunShouldStop(context); },
        [slot](LinuxVirtualMachineResult outcome) { *slot = std::move(outcome); });
  } catch (const std::exception& error) {
    return admissionRefusal(invocation, describe(error));
  }

  // A deadline of 60000 ms gives 60 s plus the stop grace plus 30 s, counted from after the start
  // call on a clock that wall-time changes do not move.
  const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(descriptor.deadlineMilliseconds) +
                                   LinuxVirtualMachineWorker::stopGrace + kResultMargin;
  while (!slot->has_value() && Clock::now() < giveUp) {
    dispatch::RunLoop::main().runUntil(Clock::now() + kRunLoopSlice, [&slot] { return slot->has_value(); });
  }
  termination.reset();
  // Uses the same error code as a worker that reports it did not stop, since in both cases the
  // guest's end is unconfirmed.
  if (!slot->has_value()) {
    return RunnerHostExecutionResult::refusal(invocation, "teardown_unresolved", std::string(kLinuxResultNotObserved));
  }

  const LinuxVirtualMachineResult& outcome = **slot;
  std::string evidence;
  try {
    evidence = support::json::encode(
        RunnerHostLinuxEvidence::from(outcome, run->arguments.sourceSHA256, run->arguments.manifestSHA256));
  } catch (const std::exception& error) {
    return admissionRefusal(invocation, describe(error));
  }
  fillFromRun(result, outcome, evidence, descriptor.outputLimitBytes);
  return result;
}

}  // namespace brannic
