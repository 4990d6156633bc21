/*
 * Drives the worker from admission to its completion callback by turning the main run loop by hand
 * and writing console text in the guest's place. The usual path is start() with a request,
 * bootToRequest() to print the ready marker and collect the worker's request line, then a result,
 * a rejection or silence from the test, and last a look at result_. Two kinds of time are in play:
 * deadlines follow now_, which moves only through advance(), while the loop turns in real time, so
 * a deadline case needs both. Switches on backend_ are set before start(), because they shape the
 * machine that start() makes. Tests that expect nothing to happen turn the loop for a fixed 120 or
 * 150 ms and then check that nothing changed.
 */
#include "Brannic/workers/linux/linux_virtual_machine_worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "Brannic/workers/linux/linux_console_protocol.h"
#include "Brannic/workers/linux/linux_virtual_machine_error.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/vm/scripted_machine.h"
#include "Support/hex/sha256_hex.h"

namespace brannic {

using kivo::runner_host::LinuxVirtualMachineResult;

namespace {

namespace fs = std::filesystem;
namespace text = linux_vm_text;
using platform::dispatch::RunLoop;
using platform::vm::MachineState;
using platform::vm::ScriptedBackend;
using platform::vm::ScriptedMachine;
using Termination = LinuxVirtualMachineResult::Termination;
using Language = LinuxVirtualMachineRequest::Language;
using Clock = LinuxVirtualMachineWorker::Clock;

// Nothing here executes this script. Its bytes feed the hashes and the request line; the 3, "out"
// and "err" a guest reports are typed in by the tests.
constexpr std::string_view kSource = "echo out; echo err >&2; exit 3\n";

// The worker on scripted machines and a clock the test moves: the test plays the guest.
class LinuxWorkerTest : public ::testing::Test {
 protected:
  // The two contents must stay equal to the literals hashed in request(), or the default request
  // would be refused for its assets.
  LinuxWorkerTest() {
    kernel_ = writeFile("kernel", "kernel image");
    ramdisk_ = writeFile("ramdisk", "ramdisk image");
    worker_ = makeWorker();
  }

  // Writing to an existing name replaces its content, so the same helper creates an asset and
  // later alters it. The temporary stream closes at the end of its statement, before the path is
  // returned.
  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The clock lambda reads now_ through the fixture at each call, so advance() also reaches a
  // worker that is already running.
  std::shared_ptr<LinuxVirtualMachineWorker> makeWorker() {
    return LinuxVirtualMachineWorker::make({backend_, [this] { return now_; }});
  }

  // Builds a request that passes admission as it stands, so a test can change one field and know
  // what caused the refusal. The asset hashes come from literals, not from the files, so a file
  // altered later no longer matches.
  LinuxVirtualMachineRequest request(std::string_view source = kSource) const {
    LinuxVirtualMachineRequest r;
    r.kernelURL = kernel_;
    r.kernelSHA256 = support::hex::sha256Hex(std::string_view("kernel image"));
    r.ramdiskURL = ramdisk_;
    r.ramdiskSHA256 = support::hex::sha256Hex(std::string_view("ramdisk image"));
    r.source = support::Bytes::fromString(source);
    r.sourceSHA256 = support::hex::sha256Hex(source);
    r.language = Language::sh;
    r.transportVersion = 2;
    r.supportedLanguages = {Language::sh};
    r.timeoutSeconds = 30;
    r.memoryMiB = 512;
    r.outputLimitBytes = 4096;
    return r;
  }

  // Both lambdas go through the fixture: cancelled_ can be flipped after the start, and
  // completions_ counts the calls where result_ alone would hide a second one. What the worker
  // throws travels on to the test.
  void start(const LinuxVirtualMachineRequest& r) {
    worker_->start(
        r, [this] { return cancelled_; },
        [this](LinuxVirtualMachineResult result) {
          ++completions_;
          result_ = std::move(result);
        });
  }

  // Turns the main loop until `done` holds; false if it still does not after ten seconds.
  bool runUntil(const std::function<bool()>& done) {
    // The limit is real time and not now_, so a worker that never gets there fails the test and
    // does not hang it.
    RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10), done);
    return done();
  }
  bool runUntilFinished() {
    return runUntil([this] { return result_.has_value(); });
  }
  // Needs a start() that has made a machine, because machine() is dereferenced at the first check.
  bool runUntilRunning() {
    return runUntil([this] { return machine().state() == MachineState::running; });
  }
  // Moving the clock does nothing by itself; the loop has to turn afterwards for the worker to
  // notice. Fractions are cut to whole clock ticks.
  void advance(double seconds) {
    now_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  // Valid only once start() has made a machine; before that there is no last machine to refer to.
  ScriptedMachine& machine() { return *backend_->lastMachine(); }

  // Matches only a run started with kSource, and only this worker, whose token is part of the
  // line. It uses the protocol's own encoder, so comparing with it checks delivery and not the
  // format.
  std::string requestLine() const {
    const std::string source(kSource);
    return LinuxConsoleProtocol::encodeRequestLine(
        worker_->token(), Language::sh, support::hex::sha256Hex(kSource),
        std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
  }

  // Boots, prints the ready marker and waits for the request line.
  void bootToRequest() {
    start(request());
    ASSERT_TRUE(runUntilRunning());
    // The line break before the marker matters: a marker with nothing in front of it does not
    // count as ready.
    machine().guestWrite("boot noise\n\nKIVO_READY_V2\n");
    // Waits for the length first and compares afterwards, so wrong bytes fail with a readable
    // difference instead of a timeout.
    ASSERT_TRUE(runUntil([this] { return machine().guestInput().size() >= requestLine().size(); }));
    ASSERT_EQ(machine().guestInput(), requestLine());
  }

  // Carries the worker's current token, without which the worker would ignore the line. The
  // returned text includes its closing LF.
  std::string resultLine(std::int32_t exitCode, std::string_view out, std::string_view err) const {
    return LinuxConsoleProtocol::encodeResultLine(
        worker_->token(), exitCode, std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()),
        std::span(reinterpret_cast<const std::uint8_t*>(err.data()), err.size()));
  }

  // An empty string means the request was admitted. Only the worker's own error type is turned
  // into text; others pass through, which the test with an absent kernel relies on.
  std::string refusal(const LinuxVirtualMachineRequest& r) {
    try {
      worker_->admit(r);
      return "";
    } catch (const LinuxVirtualMachineError& error) {
      return error.description();
    }
  }

  platform::fs::testing::ScratchDir dir_;
  std::string kernel_;
  std::string ramdisk_;
  std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>();
  // Begins at the real time, then stands still until advance() moves it.
  Clock::time_point now_ = Clock::now();
  bool cancelled_ = false;
  std::shared_ptr<LinuxVirtualMachineWorker> worker_;
  std::optional<LinuxVirtualMachineResult> result_;
  int completions_ = 0;
};

TEST_F(LinuxWorkerTest, CompletedRunReportsTheGuestsResultAndStopsTheMachine) {
  bootToRequest();
  // Kept in a variable because the console transcript checked below must contain this very line as
  // well.
  const std::string line = resultLine(3, "out\n", "err\n");
  machine().guestWrite(line);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::completed);
  EXPECT_EQ(result_->exitCode, 3);
  EXPECT_EQ(result_->stdout.view(), "out\n");
  EXPECT_EQ(result_->stderr.view(), "err\n");
  EXPECT_EQ(result_->console.view(), "boot noise\n\nKIVO_READY_V2\n" + line);
  EXPECT_TRUE(result_->workerStopped);
  EXPECT_EQ(result_->networkDeviceCount, 0);
  EXPECT_EQ(result_->sharedDirectoryCount, 0);
  EXPECT_EQ(machine().stopRequests(), 1);
  // Keeps turning the loop after the finish, so that a second completion would have time to arrive
  // and be counted.
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(120));
  EXPECT_EQ(completions_, 1);
}

TEST_F(LinuxWorkerTest, MachineIsConfiguredWithOneConsoleAndNothingElse) {
  // No loop turn follows: the configuration is already complete when start() returns.
  start(request());
  const platform::vm::Configuration& config = machine().configuration();
  EXPECT_EQ(config.bootLoader.kernelPath, kernel_);
  EXPECT_EQ(config.bootLoader.initialRamdiskPath, ramdisk_);
  EXPECT_EQ(config.bootLoader.commandLine, "console=hvc0 rdinit=/init panic=1");
  EXPECT_EQ(config.cpuCount, 1);
  // MiB become bytes: 512 shifted left by 20 is 536,870,912.
  EXPECT_EQ(config.memorySize, 512u << 20);
  EXPECT_EQ(config.consolePorts.size(), 1u);
  EXPECT_EQ(config.entropyDeviceCount, 1);
  EXPECT_TRUE(config.networkDevices.empty());
  EXPECT_TRUE(config.directorySharingDevices.empty());
  EXPECT_TRUE(config.storageDevices.empty());
  // The machine is told where the worker may speak: the ready marker, as the protocol reads it.
  ASSERT_TRUE(config.consoleReady);
  // The marker needs a line break on both sides. The first text has both, the second lacks the one
  // before and the third lacks the one after.
  EXPECT_TRUE(config.consoleReady("noise\nKIVO_READY_V2\n"));
  EXPECT_FALSE(config.consoleReady("KIVO_READY_V2\n"));
  EXPECT_FALSE(config.consoleReady("\nKIVO_READY_V2"));
}

TEST_F(LinuxWorkerTest, AdmissionRefusals) {
  // Applies one change to a fresh valid request, so the cases cannot influence each other.
  const auto with = [this](auto change) {
    LinuxVirtualMachineRequest r = request();
    change(r);
    return r;
  };
  const struct {
    LinuxVirtualMachineRequest request;
    std::string_view sentence;
    const char* why;
  } cases[] = {
      {with([](auto& r) {
         // Two things are wrong at once, a language missing from the list and an empty source.
         // Getting the language sentence proves which check comes first.
         r.language = Language::node;
         r.supportedLanguages = {Language::sh, Language::python3};
         r.source.clear();
       }),
       text::languageNotInstalled, "language outside the manifest, checked before the source"},
      {with([](auto& r) { r.transportVersion = 3; }), text::transportUnsupported, "transport 3"},
      {with([](auto& r) { r.source.clear(); }), text::invalidSourceOrBudget, "empty source"},
      {with([](auto& r) {
         r.source = support::Bytes(512'001, 'a');
         // The hash is computed again for the long source, so 512,001 bytes against the limit of
         // 512,000 is the only thing left to refuse.
         r.sourceSHA256 = support::hex::sha256Hex(r.source);
       }),
       text::invalidSourceOrBudget, "source over 512,000 bytes"},
      {with([](auto& r) { r.sourceSHA256.back() = r.sourceSHA256.back() == '0' ? '1' : '0'; }),
       text::invalidSourceOrBudget, "hash off by one digit"},
      {with([](auto& r) { r.timeoutSeconds = 0.999; }), text::invalidSourceOrBudget, "timeout 0.999"},
      {with([](auto& r) { r.timeoutSeconds = 300.001; }), text::invalidSourceOrBudget, "timeout 300.001"},
      {with([](auto& r) { r.timeoutSeconds = std::numeric_limits<double>::infinity(); }), text::invalidSourceOrBudget,
       "infinite timeout"},
      {with([](auto& r) { r.timeoutSeconds = std::nan(""); }), text::invalidSourceOrBudget, "timeout NaN"},
      {with([](auto& r) { r.memoryMiB = 255; }), text::invalidSourceOrBudget, "memory 255"},
      {with([](auto& r) { r.memoryMiB = 1025; }), text::invalidSourceOrBudget, "memory 1025"},
      {with([](auto& r) { r.outputLimitBytes = 1023; }), text::invalidSourceOrBudget, "output 1023"},
      {with([](auto& r) { r.outputLimitBytes = 1'048'577; }), text::invalidSourceOrBudget, "output 1048577"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.request), c.sentence) << c.why;

  // Returns the refusal text despite its name, so "" is the good outcome. The six checks below
  // show that the limits themselves are allowed: 1 to 300 seconds, 256 to 1024 MiB and 1024 to
  // 1,048,576 output bytes.
  const auto accepted = [&](auto change) { return refusal(with(change)); };
  EXPECT_EQ(accepted([](auto& r) { r.timeoutSeconds = 1; }), "");
  EXPECT_EQ(accepted([](auto& r) { r.timeoutSeconds = 300; }), "");
  EXPECT_EQ(accepted([](auto& r) { r.memoryMiB = 256; }), "");
  EXPECT_EQ(accepted([](auto& r) { r.memoryMiB = 1024; }), "");
  EXPECT_EQ(accepted([](auto& r) { r.outputLimitBytes = 1024; }), "");
  EXPECT_EQ(accepted([](auto& r) { r.outputLimitBytes = 1'048'576; }), "");
  // Admission only examines a request; even the accepted ones make no machine.
  EXPECT_EQ(backend_->machinesMade(), 0);
}

TEST_F(LinuxWorkerTest, AssetsMustBeLinkFreeBoundedAndAsPinned) {
  LinuxVirtualMachineRequest r = request();
  // The link leads to the right kernel with the right hash, so the link itself is the only
  // possible reason for the refusal.
  fs::create_symlink(kernel_, dir_.path() + "/kernel-link");
  r.kernelURL = dir_.path() + "/kernel-link";
  EXPECT_EQ(refusal(r), text::assetIdentityChanged) << "kernel through a link";

  r = request();
  r.kernelURL = writeFile("empty-kernel", "");
  // The hash is the correct one for empty content, which leaves the size as the reason.
  r.kernelSHA256 = support::hex::sha256Hex(std::string_view());
  EXPECT_EQ(refusal(r), text::assetIdentityChanged) << "empty kernel";

  r = request();
  // request() hashes the original literal, so rewriting the file under the same name is enough to
  // break the match.
  writeFile("ramdisk", "ramdisk image, changed");
  EXPECT_EQ(refusal(r), text::assetIdentityChanged) << "ramdisk changed since the manifest";

  r = request();
  // The ramdisk is still the altered one here, so this also needs the missing kernel to be met
  // before the ramdisk is judged.
  r.kernelURL = dir_.path() + "/absent";
  EXPECT_THROW(worker_->admit(r), std::system_error) << "the platform's error travels on";
}

TEST_F(LinuxWorkerTest, KernelOverSixtyFourMiBIsRefused) {
  LinuxVirtualMachineRequest r = request();
  r.kernelURL = dir_.path() + "/huge";
  { std::ofstream(r.kernelURL, std::ios::binary); }
  // One byte more than 64 MiB (67,108,864). Growing the empty file fills it with zeros, so no
  // content of that size has to be written here.
  fs::resize_file(r.kernelURL, 67'108'865);
  EXPECT_EQ(refusal(r), text::assetIdentityChanged);
}

TEST_F(LinuxWorkerTest, VirtualizationUnavailableIsRefusedFirst) {
  backend_->supported = false;
  LinuxVirtualMachineRequest r = request();
  // This transport would be refused too, so the sentence received shows that the backend is asked
  // before the request is looked at.
  r.transportVersion = 3;
  EXPECT_EQ(refusal(r), text::virtualizationUnavailable);
}

// One worker goes through four starts: a bad request, a stop already requested, a good start and a
// repeat. Only the third makes a machine, and only after it does the worker count as used.
TEST_F(LinuxWorkerTest, RefusalsBeforeStoringLeaveTheWorkerUsable) {
  LinuxVirtualMachineRequest bad = request();
  bad.transportVersion = 1;
  EXPECT_THROW(start(bad), LinuxVirtualMachineError);
  // The request is valid this time, so the pending stop alone has to hold the start back.
  cancelled_ = true;
  try {
    start(request());
    FAIL() << "started although a stop was requested";
  } catch (const LinuxVirtualMachineError& error) {
    EXPECT_EQ(error.description(), text::stopBeforeAdmission);
  }
  EXPECT_EQ(backend_->machinesMade(), 0);
  cancelled_ = false;
  start(request());
  EXPECT_EQ(backend_->machinesMade(), 1);
  try {
    start(request());
    FAIL() << "a worker started twice";
  } catch (const LinuxVirtualMachineError& error) {
    EXPECT_EQ(error.description(), text::workerReused);
  }
}

// Here the failure comes from the machine's configuration, after the worker has taken the run on.
// Unlike a refusal at admission, this cannot be tried again on the same worker.
TEST_F(LinuxWorkerTest, StartThatFailsAfterStoringSpendsTheWorker) {
  backend_->validationError = "The configuration is invalid.";
  try {
    start(request());
    FAIL() << "an invalid configuration was accepted";
  } catch (const platform::vm::VirtualMachineError& error) {
    EXPECT_EQ(error.description(), "The configuration is invalid.");
  }
  // With the backend willing again, the second refusal can only come from the worker's own state.
  backend_->validationError.reset();
  try {
    start(request());
    FAIL() << "a spent worker started";
  } catch (const LinuxVirtualMachineError& error) {
    EXPECT_EQ(error.description(), text::workerReused);
  }
  // A start that throws reports through the exception alone; the completion is not called as well.
  EXPECT_FALSE(result_.has_value());
}

TEST_F(LinuxWorkerTest, SilentGuestEndsAtTheDeadline) {
  start(request());
  ASSERT_TRUE(runUntilRunning());
  // Exactly the request's 30 seconds. The clock stood still since start(), so this also shows that
  // reaching the limit is enough, without passing it.
  advance(30);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::deadline);
  EXPECT_FALSE(result_->exitCode.has_value());
  EXPECT_TRUE(result_->workerStopped);
}

TEST_F(LinuxWorkerTest, CancellationStopsTheGuest) {
  bootToRequest();
  // Flipping the flag is the only signal given, so the worker has to ask for it while the run is
  // under way.
  cancelled_ = true;
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::cancelled);
  EXPECT_TRUE(result_->workerStopped);
}

TEST_F(LinuxWorkerTest, ResultLineAfterTheDeadlineChangesNothing) {
  // Holds the machine in the stopping state until completeStop(), which opens a gap in which a
  // late line can arrive.
  backend_->script.completeStopAutomatically = false;
  bootToRequest();
  advance(30);
  ASSERT_TRUE(runUntil([this] { return machine().state() == MachineState::stopping; }));
  // Well formed and with the right token, so only its lateness keeps it from counting.
  machine().guestWrite(resultLine(0, "late", ""));
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  machine().completeStop();
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::deadline);
  EXPECT_FALSE(result_->exitCode.has_value());
}

TEST_F(LinuxWorkerTest, MachineThatCannotBeStoppedIsGivenUpAfterTheGrace) {
  // The machine says it cannot be stopped, which differs from stopSucceeds = false, where a stop
  // is tried and fails.
  backend_->script.stoppable = false;
  start(request());
  ASSERT_TRUE(runUntilRunning());
  advance(30);
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  EXPECT_FALSE(result_.has_value()) << "finished before the grace period";
  // Brings the total to 35.01 seconds. At 30 the deadline has passed but the run is still open;
  // this further step lets the worker finish without a stopped machine.
  advance(5.01);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::deadline);
  EXPECT_FALSE(result_->workerStopped);
  // The worker respects the machine's answer and never sends it a stop request.
  EXPECT_EQ(machine().stopRequests(), 0);
}

TEST_F(LinuxWorkerTest, FailedStartAfterCancellationStillReportsStartFailed) {
  backend_->script.completeStartAutomatically = false;
  start(request());
  cancelled_ = true;
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  // A cancellation cannot end the run while the start is undecided; the worker waits to learn how
  // the start went.
  EXPECT_FALSE(result_.has_value());
  machine().completeStart(false);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::startFailed);
  EXPECT_EQ(result_->stderr.view(), backend_->script.startError);
  // A machine that never came up counts as stopped.
  EXPECT_TRUE(result_->workerStopped);
}

// The counterpart of the failed start above: the same cancellation while booting, but the start
// succeeds, so the cancellation decides the outcome.
TEST_F(LinuxWorkerTest, CancellationDuringBootStopsOnceTheMachineIsUp) {
  backend_->script.completeStartAutomatically = false;
  start(request());
  cancelled_ = true;
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  machine().completeStart(true);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::cancelled);
  EXPECT_TRUE(result_->workerStopped);
}

TEST_F(LinuxWorkerTest, FailedStopIsReportedAndLeavesTheMachineUnstopped) {
  backend_->script.stopSucceeds = false;
  bootToRequest();
  advance(30);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::deadline);
  // The failed stop does not replace the reason for ending. The termination stays deadline, and
  // the stop's error text is delivered through stderr.
  EXPECT_EQ(result_->stderr.view(), backend_->script.stopError);
  EXPECT_FALSE(result_->workerStopped);
}

TEST_F(LinuxWorkerTest, GuestStoppingByItselfIsAGuestError) {
  start(request());
  ASSERT_TRUE(runUntilRunning());
  machine().guestWrite("kernel panic\n");
  machine().guestPowersOff();
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::guestError);
  EXPECT_EQ(result_->console.view(), "kernel panic\n");
  EXPECT_TRUE(machine().guestInput().empty()) << "no request before the ready marker";
  // A guest that powers off by itself leaves nothing to stop, so the machine counts as stopped
  // although the run failed.
  EXPECT_TRUE(result_->workerStopped);
}

TEST_F(LinuxWorkerTest, ResultWrittenJustBeforePowerOffIsNotLost) {
  bootToRequest();
  machine().guestWrite(resultLine(0, "done", ""));
  // Follows the write with no loop turn between, so the worker has to read the waiting console
  // text before it judges the power-off.
  machine().guestPowersOff();
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::completed);
  EXPECT_EQ(result_->exitCode, 0);
}

TEST_F(LinuxWorkerTest, MachineErrorIsAGuestErrorWithItsDescription) {
  bootToRequest();
  machine().failWithError("The emulator crashed.");
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::guestError);
  EXPECT_EQ(result_->stderr.view(), "The emulator crashed.");
  // Unlike a guest that powers off, a machine that fails with an error is not reported as stopped.
  EXPECT_FALSE(result_->workerStopped);
}

TEST_F(LinuxWorkerTest, RejectionIsAGuestErrorOnlyWithThisRunsToken) {
  bootToRequest();
  // Has the form of a token but is not this worker's, so the line is treated as ordinary console
  // output.
  machine().guestWrite(LinuxConsoleProtocol::encodeRejectionLine("00000000-0000-4000-8000-000000000000"));
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  EXPECT_FALSE(result_.has_value());
  // Both lines arrive in one write. The rejection comes first and settles the run, so the valid
  // result after it leaves no exit code.
  machine().guestWrite(LinuxConsoleProtocol::encodeRejectionLine(worker_->token()) + resultLine(0, "", ""));
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::guestError);
  EXPECT_EQ(result_->stderr.view(), text::guestRejectedSource);
  EXPECT_FALSE(result_->exitCode.has_value());
}

TEST_F(LinuxWorkerTest, MalformedResultLineIsAGuestError) {
  bootToRequest();
  // The token is right, but only one output field follows the exit code where two are expected.
  // The valid line behind it shows that a malformed result ends the run and is not skipped.
  machine().guestWrite("KIVO_RESULT_V2 " + worker_->token() + " 0 b3V0\n" + resultLine(0, "", ""));
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::guestError);
  EXPECT_FALSE(result_->exitCode.has_value());
}

TEST_F(LinuxWorkerTest, ResultLinesThatAreNotOursOrNotCompleteAreIgnored) {
  bootToRequest();
  // Complete in form, with two empty output fields, but it carries another token.
  machine().guestWrite("KIVO_RESULT_V2 00000000-0000-4000-8000-000000000000 0  \n");
  std::string crlf = resultLine(0, "x", "");
  crlf.pop_back();  // its LF
  // Cuts the line inside the token, so the worker has to join two writes before it can judge it.
  // The only flaw is then the CR before the LF.
  machine().guestWrite(crlf.substr(0, 20));
  machine().guestWrite(crlf.substr(20) + "\r\n");
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  EXPECT_FALSE(result_.has_value());
  // Only the deadline ends the run, which proves that neither line was taken as a result.
  advance(30);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::deadline);
}

TEST_F(LinuxWorkerTest, RequestLineIsSentOnceHoweverOftenTheMarkerRepeats) {
  bootToRequest();
  machine().guestWrite("\nKIVO_READY_V2\n\nKIVO_READY_V2\n");
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  // The whole input is compared, so a second request line would show up as extra bytes.
  EXPECT_EQ(machine().guestInput(), requestLine());
}

TEST_F(LinuxWorkerTest, MarkerAtTheVeryStartIsNotReady) {
  start(request());
  ASSERT_TRUE(runUntilRunning());
  machine().guestWrite("KIVO_READY_V2\n");
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  EXPECT_TRUE(machine().guestInput().empty());
}

TEST_F(LinuxWorkerTest, OutputOverTheBudgetEndsTheRunWithTheBudgetCaptured) {
  start(request());
  ASSERT_TRUE(runUntilRunning());
  // Fills the request's outputLimitBytes of 4096 exactly, which is still allowed.
  machine().guestWrite(std::string(4096, 'x'));
  RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
  EXPECT_FALSE(result_.has_value()) << "a console exactly at the budget is fine";
  // One byte over the budget ends the run; the captured console stays at 4096 bytes without it.
  machine().guestWrite("\n");
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::outputLimit);
  EXPECT_EQ(result_->console.size(), 4096u);
}

TEST_F(LinuxWorkerTest, ResultLineBeyondAFullBudgetIsAnOutputLimit) {
  LinuxVirtualMachineRequest r = request();
  r.outputLimitBytes = 1024;
  start(r);
  ASSERT_TRUE(runUntilRunning());
  const std::string ready = "\nKIVO_READY_V2\n";
  // The marker text is 15 bytes long, so 1009 fillers bring the console to exactly 1024 and leave
  // no room for a result line.
  machine().guestWrite(ready + std::string(1024 - ready.size(), 'x'));
  // The request line must have gone out first, so that the result arrives at a point where it
  // would otherwise count.
  ASSERT_TRUE(runUntil([this] { return !machine().guestInput().empty(); }));
  machine().guestWrite(resultLine(0, "", ""));
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(result_->termination, Termination::outputLimit);
  EXPECT_FALSE(result_->exitCode.has_value());
}

TEST_F(LinuxWorkerTest, LargeSourceIsDeliveredInPiecesWithoutBlocking) {
  // 60,003 bytes in all, well below the source limit but far longer than the other requests.
  const std::string source = "# " + std::string(60'000, 'y') + "\n";
  start(request(source));
  ASSERT_TRUE(runUntilRunning());
  machine().guestWrite("\nKIVO_READY_V2\n");
  // Encoded here because requestLine() knows only kSource.
  const std::string line = LinuxConsoleProtocol::encodeRequestLine(
      worker_->token(), Language::sh, support::hex::sha256Hex(source),
      std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
  ASSERT_TRUE(runUntil([&] { return machine().guestInput().size() >= line.size(); }));
  EXPECT_EQ(machine().guestInput(), line);
}

}  // namespace
}  // namespace brannic
