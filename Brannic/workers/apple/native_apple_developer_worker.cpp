/*
 * Checks that one approved task may still run, builds its project in a directory of its own, and
 * runs the target's stages as child commands. run() drives it all: the checks come first, then
 * project preparation and one of three target sequences, then simulator teardown, then a single
 * result. Stages go through runStage(), which appends to the shared evidence and sets flags that
 * run() reads only when it composes the result. Failures on the way travel as exceptions, and
 * run() turns them into a message and a code before teardown starts. The deadline is fixed at
 * construction and shared by all stages except the cleanup ones.
 */
#include "Brannic/workers/apple/native_apple_developer_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "Brannic/core/child_environment.h"
#include "Brannic/core/output_redaction.h"
#include "Brannic/core/runner_lease_journal_reader.h"
#include "Brannic/workers/apple/compiler_diagnostics.h"
#include "Brannic/workers/apple/task_project.h"
#include "KivoProtocol/runner_host/approved_source.h"
#include "KivoProtocol/runner_host/invocation_validation.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/no_follow_open.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/process/spawn.h"
#include "Support/error/sentence_error.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace brannic {

using kivo::apple_toolchain::RunnerHostAppleToolchain;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;
using kivo::runner_host::errorDescription;
using kivo::runner_host::readApprovedSourceFile;
using kivo::runner_host::RunnerHostAppleEvidence;
using kivo::runner_host::RunnerHostAppleInvocation;
using kivo::runner_host::RunnerHostAppleStage;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostContractError;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostLinuxError;
using kivo::runner_host::RunnerHostProcessIdentity;
using kivo::runner_host::validateLease;

namespace {

namespace text = native_apple_text;
using support::json::Value;
using LeaseFailure = support::SentenceError<struct NativeLeaseFailureTag>;

[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }
// An expired deadline, a missing lease and a missing process identity all give this same sentence,
// so the message alone does not tell them apart.
[[noreturn]] void leaseInvalid() {
  throw LeaseFailure::invalid(std::string(errorDescription(RunnerHostContractError::invalidLeaseIdentity)));
}

bool isSHA256Text(const std::string& value) { return support::hex::isLowercaseSHA256Hex(value); }

// Pads to two digits so that log names sort in stage order: 3 gives "03", and 100 simply grows to
// "100".
std::string stageIndex(std::size_t count) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02zu", count);
  return buffer;
}

// Creates the log only when no file of that name exists; a failure is not the stage's.
void writeLogOnce(const std::string& path, const std::string& bytes) {
  // O_EXCL makes an existing name fail rather than be truncated, and a link placed there is not
  // followed. Mode 0600 keeps the log to its owner.
  const platform::fs::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return;
  (void)platform::fs::writeAll(file.get(), bytes);
}

}  // namespace

NativeAppleDeveloperWorker::NativeAppleDeveloperWorker(RunnerHostInvocation invocation,
                                                       RunnerHostCommandDescriptor descriptor,
                                                       NativeAppleWorkerServices services)
    : invocation_(std::move(invocation)), descriptor_(std::move(descriptor)), services_(std::move(services)) {
  // Parsing throws on arguments it cannot accept, so a constructed worker has a complete approved_
  // for run() to compare against.
  approved_ = RunnerHostAppleInvocation::parse(descriptor_.argv);
  if (!descriptor_.environment) refuse(text::noEnvironment);
  root_ = (std::filesystem::path(descriptor_.environment->taskRoot) / kNativeTaskDirectoryName).string();
  // The clock starts here and not in run(), so time spent between construction and run() counts
  // against the task.
  deadline_ = services_.now() + std::chrono::milliseconds(descriptor_.deadlineMilliseconds);
  evidence_ = RunnerHostAppleEvidence::starting(approved_);
}

// Throws unless the deadline is ahead, the journal yields a lease, this process can be identified
// and validateLease() accepts all three together. A service left unset counts as an absent answer,
// so it refuses instead of passing.
void NativeAppleDeveloperWorker::verifyLeaseStillCurrent() const {
  // Written as "not before", so the exact instant of the deadline already counts as expired.
  if (!(services_.now() < deadline_)) leaseInvalid();
  const std::optional<kivo::runner::RunnerLeaseRecord> lease =
      services_.readLease ? services_.readLease(invocation_) : std::nullopt;
  if (!lease) leaseInvalid();
  const std::optional<RunnerHostProcessIdentity> self = services_.ownIdentity ? services_.ownIdentity() : std::nullopt;
  if (!self) leaseInvalid();
  if (const auto refused = validateLease(invocation_, *lease, *self)) {
    throw LeaseFailure::invalid(std::string(errorDescription(*refused)));
  }
}

// Runs one child and returns its result without judging it; callers that need success pass the
// result to requireSuccess(). A cleanup stage skips the lease and deadline check and gets a fixed
// 20 seconds, because a simulator must still be deleted after the deadline has passed or the lease
// is gone.
RunnerHostExecutionResult NativeAppleDeveloperWorker::runStage(const std::string& name, const std::string& executable,
                                                               const std::vector<std::string>& arguments,
                                                               bool cleanup) {
  std::int64_t budget = kCleanupStageMilliseconds;
  if (!cleanup) {
    try {
      // Truncates to whole milliseconds. With 500 microseconds left the lease check still passes,
      // but remaining is 0, so the stage is refused below with the deadline sentence.
      const std::int64_t remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - services_.now()).count();
      verifyLeaseStillCurrent();
      budget = std::min(std::max<std::int64_t>(remaining, 0), descriptor_.deadlineMilliseconds);
      if (budget < 1) refuse(text::deadlineExpired);
    } catch (const std::exception& refusal) {
      // A refused stage is still recorded, with no exit code and its reason in the stderr place,
      // so the evidence shows where the run stopped. It also takes up a log number.
      evidence_.stages.push_back(RunnerHostAppleStage::make(name, std::nullopt, "notNeeded", "", refusal.what()));
      return RunnerHostExecutionResult::refusal(invocation_, "apple_admission_rejected", std::string(refusal.what()),
                                                RunnerCancellationCleanup::notNeeded, RunnerCancellationEffect::none);
    }
  }
  // Starts from the approved descriptor so its other limits carry over; only the directory, input
  // and deadline are replaced for this child.
  RunnerHostCommandDescriptor child = descriptor_;
  child.workingRoot = root_;
  child.cwd = ".";
  child.stdin.reset();
  child.deadlineMilliseconds = budget;
  // Built from a minimal set, not from this process's environment. DEVELOPER_DIR binds the tools
  // to the approved Xcode, and the module cache is placed under the task root.
  std::map<std::string, std::string> environment = minimalChildEnvironment(descriptor_.environment->scratchRoot);
  environment["DEVELOPER_DIR"] = approved_.developerDirectory;
  environment["CLANG_MODULE_CACHE_PATH"] = root_ + "/DerivedData/ModuleCache";
  const RunnerHostExecutionResult result =
      services_.runCommand(CapturedCommand{invocation_, child, executable, arguments, std::move(environment), false});

  // Logs and evidence get the redacted text, in which the task root reads as "<workspace>". The
  // returned result keeps the raw text, because later steps need real paths to work with.
  const std::string out = redactCommandOutput(result.stdout, root_);
  const std::string err = redactCommandOutput(result.stderr, root_);
  // The number is the count of stages recorded so far, so it must be taken before the push below:
  // the first stage writes 00, the second 01.
  const std::string prefix = root_ + "/Diagnostics/" + stageIndex(evidence_.stages.size()) + "-" + name;
  writeLogOnce(prefix + ".stdout.log", out);
  writeLogOnce(prefix + ".stderr.log", err);
  evidence_.stages.push_back(RunnerHostAppleStage::make(
      name, result.exitCode, std::string(support::json::rawValue(result.cleanup)), out, err));
  // Both flags stay set once raised. One truncated or unresolved stage therefore marks the final
  // result, even if later stages succeed or the stage was a cleanup one.
  if (result.outputTruncated) budgetExceeded_ = true;
  if (result.cleanup == RunnerCancellationCleanup::hardStopped ||
      result.cleanup == RunnerCancellationCleanup::unresolved || result.effect == RunnerCancellationEffect::unknown) {
    processCleanupUnresolved_ = true;
  }
  return result;
}

// Exit 0 alone is not enough: an error code, an effect, cut output or a cleanup other than
// observed also fails the stage. The message is chosen in order: the result's own, then parsed
// compiler diagnostics, then a pointer to the retained logs.
void NativeAppleDeveloperWorker::requireSuccess(const RunnerHostExecutionResult& result) const {
  if (result.exitCode == 0 && !result.errorCode && result.effect == RunnerCancellationEffect::none &&
      !result.outputTruncated && result.cleanup == RunnerCancellationCleanup::observed) {
    return;
  }
  if (result.errorMessage) refuse(*result.errorMessage);
  // The parser gets the root and the approved paths so it can name the user's file. An error at
  // Sources/Task/Entry.swift:1:2 is reported as App/Main.swift:1:2.
  const std::optional<std::string> diagnostics = parseCompilerDiagnostics(
      result.stdout, result.stderr, root_, approved_.sourcePath,
      approved_.uiTestsPath ? std::optional<std::string_view>(*approved_.uiTestsPath) : std::nullopt);
  refuse("Native operation failed (exit " + (result.exitCode ? std::to_string(*result.exitCode) : "unknown") + "). " +
         (diagnostics ? *diagnostics : std::string(text::inspectDiagnostics)));
}

// Returns a plain file path. Its name depends on plan and lease but not on the task root, so a
// repeat under the same lease meets the earlier record even from another directory.
std::string NativeAppleDeveloperWorker::resourceRecordURL() const {
  return (std::filesystem::path(invocation_.journalDirectory) /
          ("apple-resource-" + invocation_.planID.string() + "-" + invocation_.leaseID.string() + ".json"))
      .string();
}

// Returns only once the record is written and flushed; each failure throws, so a caller cannot go
// on as if ownership had been noted.
void NativeAppleDeveloperWorker::persistResourceRecord(const Value& record, const std::string& location) {
  const std::string bytes = support::json::serialize(record);
  if (const platform::fs::Status written = platform::fs::writeFileAtomically(location, bytes); !written.ok()) {
    throw std::system_error(written.error().code, std::generic_category(), "Native resource record write failed");
  }
  const platform::fs::UniqueFd file(::open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) refuse(text::recordNotPersisted);
  const auto directory = platform::fs::openNoSymlinks(AT_FDCWD, std::filesystem::path(location).parent_path().string(),
                                                      O_RDONLY | O_DIRECTORY);
  if (!directory.ok()) refuse(text::recordDirectoryChanged);
  // The file's flush covers its contents and the directory's flush covers its name. Without the
  // second, a crash could lose the newly placed entry although the bytes were written.
  if (::fsync(file.get()) != 0 || ::fsync(directory.value().get()) != 0) refuse(text::recordNotDurable);
}

Value NativeAppleDeveloperWorker::recordBase(const std::string& state) const {
  return Value(Value::Object{
      {"version", Value(1)},
      {"planID", Value(invocation_.planID.string())},
      {"leaseID", Value(invocation_.leaseID.string())},
      {"generation", Value(invocation_.generation)},
      {"sourceSHA256", Value(approved_.sourceSHA256)},
      {"state", Value(state)},
  });
}

// Does nothing until simulatorIntent_ holds a location. Each call replaces the whole record, so
// the file shows only the latest state; udid is left out while no simulator identifier is known.
void NativeAppleDeveloperWorker::recordSimulatorState(const std::string& state,
                                                      const std::optional<std::string>& udid) {
  if (!simulatorIntent_) return;
  Value record = recordBase(state);
  record.set("runtime", Value(approved_.simulatorRuntime.value_or("")));
  record.set("deviceType", Value(approved_.simulatorDeviceType.value_or("")));
  if (udid) record.set("udid", Value(*udid));
  persistResourceRecord(record, *simulatorIntent_);
}

RunnerHostExecutionResult NativeAppleDeveloperWorker::run() {
  std::optional<std::string> errorMessage;
  std::optional<std::string> errorCode;
  try {
    verifyLeaseStillCurrent();
    const RunnerHostAppleToolchain toolchain = services_.inspectToolchain(approved_.developerDirectory);
    if (toolchain.identity != approved_.toolchainSHA256) refuse(text::toolchainChanged);
    if (approved_.target == RunnerHostAppleInvocation::Target::ios && !toolchain.iOSSimulatorSDK) {
      refuse(text::noSimulatorSDK);
    }
    // Checked before the comparison so that a malformed digest is reported as such and not as a
    // changed source.
    if (!isSHA256Text(approved_.sourceSHA256)) refuse(text::sourceIdentityInvalid);
    // The file is read once, and the bytes that are hashed are the bytes handed to the project
    // generator. An edit made after this read cannot reach the build.
    const support::Bytes source =
        readApprovedSourceFile(descriptor_.workingRoot, approved_.sourcePath, kMaximumSourceBytes);
    if (support::hex::sha256Hex(source) != approved_.sourceSHA256) refuse(text::sourceChanged);
    std::optional<std::string> uiTests;
    if (approved_.uiTestsPath && approved_.uiTestsSHA256) {
      if (!isSHA256Text(*approved_.uiTestsSHA256)) refuse(text::sourceIdentityInvalid);
      const support::Bytes bytes =
          readApprovedSourceFile(descriptor_.workingRoot, *approved_.uiTestsPath, kMaximumUITestBytes);
      if (support::hex::sha256Hex(bytes) != *approved_.uiTestsSHA256) refuse(text::sourceChanged);
      uiTests = std::string(bytes.begin(), bytes.end());
    }
    const std::string bundleIdentifier = taskBundleIdentifier(invocation_.planID);
    const TaskProjectFiles files =
        generateTaskProject(approved_.target, std::string(source.begin(), source.end()), uiTests, bundleIdentifier);
    // Comes after all identity checks, so a changed source or toolchain leaves no task directory
    // behind.
    prepareProject(root_, files, invocation_.planID, approved_);
    switch (approved_.target) {
      case RunnerHostAppleInvocation::Target::swift: runSwiftPackage(); break;
      case RunnerHostAppleInvocation::Target::macos: runMacApp(toolchain, bundleIdentifier); break;
      case RunnerHostAppleInvocation::Target::ios: runSimulatorApp(bundleIdentifier); break;
    }
  } catch (const std::exception& failure) {
    errorMessage = redactCommandOutput(failure.what(), root_);
    errorCode = "apple_operation_failed";
  }

  bool deletionConfirmed = true;
  // Outside the try block on purpose: teardown runs after success and failure alike, but only when
  // a simulator identifier was stored.
  if (simulator_) {
    const std::string udid = *simulator_;
    // The shutdown result is not judged here, since the deletion decides. Through runStage() it
    // can still raise the shared flags.
    runStage("simulator.shutdown", services_.xcrun, {"simctl", "shutdown", udid}, true);
    const RunnerHostExecutionResult deleted =
        runStage("simulator.delete", services_.xcrun, {"simctl", "delete", udid}, true);
    // A delete that exits 0 but had to be hard-stopped is not taken as proof that the simulator is
    // gone.
    deletionConfirmed = deleted.exitCode == 0 && deleted.cleanup == RunnerCancellationCleanup::observed;
    evidence_.simulatorCleanupConfirmed = deletionConfirmed;
    if (deletionConfirmed) {
      try {
        recordSimulatorState("deleted", udid);
      } catch (const std::exception&) {
        // The deletion happened; a record left at "created" only asks for a reconciliation.
      }
    } else {
      // Appends to an earlier failure instead of replacing it, so the original cause stays
      // readable; the code below, however, is replaced.
      errorMessage =
          (errorMessage ? *errorMessage + " " : std::string()) + std::string(text::simulatorCleanupUnresolved);
      errorCode = "teardown_unresolved";
    }
  }

  RunnerHostExecutionResult result = RunnerHostExecutionResult::start(invocation_);
  std::optional<std::string> encoded;
  try {
    // Encoded after teardown so that the shutdown and delete stages are part of the evidence.
    encoded = support::json::encode(evidence_);
  } catch (const std::exception&) {}
  // Evidence of exactly the limit passes and one byte more does not; a negative limit counts as 0.
  // Going over replaces any earlier code and message and leaves stdout empty.
  if (budgetExceeded_ || !encoded ||
      encoded->size() > static_cast<std::size_t>(std::max<std::int64_t>(descriptor_.outputLimitBytes, 0))) {
    result.outputTruncated = true;
    errorCode = "apple_output_limit";
    errorMessage = std::string(text::outputBudget);
  } else {
    result.stdout = *encoded;
  }
  result.exitCode = errorMessage ? 1 : 0;
  const bool unresolved = nativeEffectUnresolved_ || processCleanupUnresolved_;
  result.cleanup = unresolved || (simulator_ && !deletionConfirmed) ? RunnerCancellationCleanup::unresolved
                                                                    : RunnerCancellationCleanup::observed;
  // Reads errorCode after the budget check may have replaced it. Unresolved flags win, then an
  // unconfirmed teardown, and any other failure counts as partial.
  result.effect = unresolved || errorCode == "teardown_unresolved" ? RunnerCancellationEffect::unknown
                  : *result.exitCode == 1                          ? RunnerCancellationEffect::partial
                                                                   : RunnerCancellationEffect::none;
  result.errorCode = errorCode;
  result.errorMessage = errorMessage;
  return result;
}

// The clock, toolchain inspection and command runner keep the defaults of the struct. HOME falls
// back to "/" when it is not set.
NativeAppleWorkerServices liveNativeAppleWorkerServices(std::function<std::string()> operatorStorageDirectory,
                                                        std::string xcrun) {
  NativeAppleWorkerServices services;
  services.xcrun = std::move(xcrun);
  // The storage directory is asked for again at each read, not fixed when the services are built.
  services.readLease = [operatorStorageDirectory](const RunnerHostInvocation& invocation) {
    return RunnerLeaseJournalReader::read(invocation.planID, invocation.journalDirectory, operatorStorageDirectory());
  };
  services.ownIdentity = [] { return RunnerHostProcessIdentity::of(::getpid()); };
  // The app gets the environment a user session would give it, not the runner host's.
  services.workspace = platform::workspace::ApplicationWorkspace::live(
      {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C",
       "HOME=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "/")});
  services.runMainLoopUntil = [](NativeAppleWorkerServices::Clock::time_point deadline,
                                 const std::function<bool()>& done) {
    platform::dispatch::RunLoop::main().runUntil(deadline, done);
  };
  return services;
}

}  // namespace brannic
