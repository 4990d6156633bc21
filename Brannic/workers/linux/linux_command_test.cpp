/*
 * Drives runLinuxCommand in this process against a scripted machine and checks how a guest reply,
 * a lease change or a failed admission becomes an execution result. The fixture puts the
 * workspace, guest assets and journal on disk, and tests alter those files or the invocation
 * before or during a run. A repeating timer on the main queue plays the guest, so the script
 * advances while the run services that queue. The stop predicate is also called directly, with its
 * conditions changed one after another.
 */
#include "Brannic/workers/linux/linux_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Brannic/workers/linux/linux_console_protocol.h"
#include "KivoProtocol/runner_host/runner_host_linux_evidence.h"
#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/timer.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/vm/scripted_machine.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace brannic {

using kivo::runner_host::childIdentity;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostLinuxEvidence;
using kivo::runner_host::RunnerHostProcessIdentity;
namespace host_test = kivo::runner_host::test;

namespace {

namespace stdfs = std::filesystem;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;
using platform::vm::MachineState;
using platform::vm::ScriptedBackend;
using namespace std::chrono_literals;

// The same bytes go into main.sh and into the approved digest, so the two agree until a test
// rewrites the file.
constexpr std::string_view kSource = "echo hi\n";

// A runner host in this process: a workspace with the approved source, an installed guest
// manifest, a journal with this process's lease, and a scripted machine the test plays.
class LinuxCommandTest : public ::testing::Test {
 protected:
  // The order matters: the descriptor needs the manifest digest from installGuest(), the
  // invocation needs the descriptor, and the lease is derived from the finished invocation. The
  // journal must exist before a run starts, since the stop check treats a missing one as a reason
  // to stop.
  LinuxCommandTest() : base_(*platform::fs::realPath(scratch_.path())) {
    workspace_ = base_ + "/workspace";
    stdfs::create_directories(workspace_);
    std::ofstream(workspace_ + "/main.sh") << kSource;
    manifestSHA256_ = installGuest();
    storage_ = base_ + "/OperatorSafety";
    RunnerHostCommandDescriptor d = host_test::descriptor(
        "linux.run.v1", workspace_, {"sh", "main.sh", support::hex::sha256Hex(kSource), manifestSHA256_});
    d.outputLimitBytes = 4'096;
    invocation_ = host_test::invocation(d, storage_ + "/journals");
    // The lease carries this process's own identity, because the code under test runs here and not
    // in a separate host process.
    lease_ = host_test::leaseFor(invocation_, *RunnerHostProcessIdentity::of(::getpid()));
    writeLease();
    services_.homeDirectory = base_ + "/home";
    services_.operatorStorageDirectory = [this] { return storage_; };
    // Keeps the worker that the run creates, because resultLine() needs its token. Until the run
    // has called this, worker_ is null.
    services_.makeWorker = [this] {
      worker_ = LinuxVirtualMachineWorker::make({backend_, nullptr});
      return worker_;
    };
  }

  // Stores the kernel, the ramdisk and the manifest under names made from their own SHA-256. The
  // manifest comes last because it embeds the other two digests; its own digest is returned and
  // becomes the fourth argument of the command.
  std::string installGuest() {
    const std::string assets = base_ + "/home/Library/Application Support/Korvane/RuntimeAssets/alpine-3.24.2-aarch64";
    stdfs::create_directories(assets + "/objects");
    const std::string kernel = "kernel image", ramdisk = "ramdisk image";
    const std::string kernelSHA = support::hex::sha256Hex(kernel), ramdiskSHA = support::hex::sha256Hex(ramdisk);
    std::ofstream(assets + "/objects/" + kernelSHA + ".kernel") << kernel;
    std::ofstream(assets + "/objects/" + ramdiskSHA + ".ramdisk") << ramdisk;
    const std::string manifest = R"({"schemaVersion":1,"transportVersion":2,"guest":"alpine-3.24.2-aarch64",)"
                                 R"("kernelFile":"objects/)" +
                                 kernelSHA + R"(.kernel","kernelSHA256":")" + kernelSHA +
                                 R"(","ramdiskFile":"objects/)" + ramdiskSHA + R"(.ramdisk","ramdiskSHA256":")" +
                                 ramdiskSHA +
                                 R"(","languages":["sh","node"],"sources":null,"supervisorSHA256":null,)"
                                 R"("packagesLockSHA256":null,"packageRoots":[]})";
    const std::string sha = support::hex::sha256Hex(manifest);
    std::ofstream(assets + "/objects/" + sha + ".manifest.json") << manifest;
    return sha;
  }

  // Writes the current lease_ over the journal. A change to lease_ reaches the code under test
  // only after this call.
  void writeLease() { host_test::writeJournal(storage_ + "/journals", invocation_.planID, lease_); }

  RunnerHostExecutionResult run() {
    return runLinuxCommand(invocation_, invocation_.descriptor, *childIdentity(::getppid()), services_);
  }

  // Plays the guest from the main run loop: ready marker once running, then `onRequest` once
  // the request line has arrived.
  platform::dispatch::Timer playGuest(std::function<void(platform::vm::ScriptedMachine&)> onRequest) {
    // Each tick takes at most one step, so the ready marker and the reply fall on different ticks.
    // The callback uses the fixture, and the tests keep the returned timer in a local for the
    // length of the run.
    auto timer = platform::dispatch::Timer::repeating(platform::dispatch::mainQueue(), 10ms, [this, onRequest] {
      auto* machine = backend_->lastMachine();
      // Early ticks can come before the worker has made its machine or before that machine is
      // running; they do nothing.
      if (machine == nullptr || machine->state() != MachineState::running) return;
      // The flag takes the result of the write, so a write that reports false is tried again on
      // the next tick. The blank line after "boot" supplies the LF that must precede the marker.
      if (!readySent_) {
        readySent_ = machine->guestWrite("boot\n\nKIVO_READY_V2\n");
      } else if (!answered_ && !machine->guestInput().empty() && machine->guestInput().back() == '\n') {
        answered_ = true;
        onRequest(*machine);
      }
    });
    return std::move(*timer);
  }

  // Builds a reply with an empty stderr. Call it from the guest callback, when the worker and its
  // token exist.
  std::string resultLine(std::int32_t exitCode, std::string_view out) const {
    return LinuxConsoleProtocol::encodeResultLine(
        worker_->token(), exitCode, std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), {});
  }

  platform::fs::testing::ScratchDir scratch_;
  std::string base_;
  std::string workspace_;
  std::string manifestSHA256_;
  std::string storage_;
  RunnerHostInvocation invocation_;
  kivo::runner::RunnerLeaseRecord lease_;
  std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>();
  std::shared_ptr<LinuxVirtualMachineWorker> worker_;
  LinuxRunServices services_;
  bool readySent_ = false;
  bool answered_ = false;
};

// A non-zero exit is still a completed run: exit 3 is passed through, with "linux_completed" in
// the error code. The result's stdout holds the JSON evidence, and the guest's own "hi\n" is a
// field inside it.
TEST_F(LinuxCommandTest, GuestResultBecomesEvidence) {
  auto guest = playGuest([this](platform::vm::ScriptedMachine& machine) { machine.guestWrite(resultLine(3, "hi\n")); });
  const RunnerHostExecutionResult result = run();
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.errorCode, "linux_completed");
  EXPECT_EQ(result.errorMessage, "Linux execution completed; exit 3; VM stopped: true.");
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::observed);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::none);
  EXPECT_EQ(result.stderr, "");
  const auto evidence = support::json::decode<RunnerHostLinuxEvidence>(result.stdout);
  EXPECT_EQ(evidence.termination, "completed");
  EXPECT_EQ(evidence.stdout, "hi\n");
  EXPECT_EQ(evidence.sourceSHA256, support::hex::sha256Hex(kSource));
  EXPECT_EQ(evidence.manifestSHA256, manifestSHA256_);
  EXPECT_TRUE(readySent_);
}

// Exit 0 is the case that leaves the error code unset, in contrast to the exit 3 above.
TEST_F(LinuxCommandTest, CleanRunHasNoError) {
  auto guest = playGuest([this](platform::vm::ScriptedMachine& machine) { machine.guestWrite(resultLine(0, "ok")); });
  const RunnerHostExecutionResult result = run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(result.errorCode.has_value());
  EXPECT_FALSE(result.outputTruncated);
}

// The guest takes the request but sends no reply, so the run ends through the cancellation written
// to the journal. No exit status was seen, hence "exit unobserved" and an empty exitCode.
TEST_F(LinuxCommandTest, CancellationRecordedInTheLeaseStopsTheGuest) {
  auto guest = playGuest([this](platform::vm::ScriptedMachine&) {
    lease_.cancellation.requested = true;
    writeLease();
  });
  const RunnerHostExecutionResult result = run();
  EXPECT_EQ(result.errorCode, "linux_cancelled");
  EXPECT_EQ(result.errorMessage, "Linux execution cancelled; exit unobserved; VM stopped: true.");
  EXPECT_FALSE(result.exitCode.has_value());
}

TEST_F(LinuxCommandTest, AdmissionRefusals) {
  // Replaces only the argument list, so the lease, parent and storage stay valid and the refusal
  // comes from the arguments or the source file.
  const auto refusal = [this](std::vector<std::string> argv) {
    invocation_.descriptor.argv = std::move(argv);
    const RunnerHostExecutionResult result = run();
    EXPECT_EQ(result.errorCode, "linux_admission_rejected");
    EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::notNeeded);
    EXPECT_EQ(result.effect, RunnerCancellationEffect::none);
    EXPECT_FALSE(result.exitCode.has_value());
    return result.errorMessage.value_or("");
  };
  const std::string sha = support::hex::sha256Hex(kSource);
  EXPECT_EQ(refusal({"sh", "main.sh", sha}),
            "Linux execution requires a language, relative source, source SHA-256, and installed guest manifest "
            "SHA-256.");
  // Upper case spells the same digest value, yet it has to be refused: the digest is expected in
  // lower case.
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(refusal({"sh", "main.sh", upper, manifestSHA256_}).empty());
  // The digest in sha was taken from the old text, so the file no longer matches what was
  // approved.
  std::ofstream(workspace_ + "/main.sh", std::ios::trunc) << "echo changed\n";
  EXPECT_EQ(refusal({"sh", "main.sh", sha, manifestSHA256_}),
            "Source changed after approval; review the current revision before running.");
  // Covers all three refusals above: each came before a machine was created.
  EXPECT_EQ(backend_->machinesMade(), 0);
}

// The first check is the baseline with the flag clear, the parent matching and the lease active.
// Each later step breaks one condition.
TEST_F(LinuxCommandTest, StopPredicate) {
  auto flag = std::make_shared<bool>(false);
  LinuxStopContext context{flag, *childIdentity(::getppid()), invocation_, *RunnerHostProcessIdentity::of(::getpid()),
                           [this] { return storage_; }};
  EXPECT_FALSE(linuxRunShouldStop(context));
  *flag = true;
  EXPECT_TRUE(linuxRunShouldStop(context));
  *flag = false;
  // The process id is unchanged, so this shows that the parent is compared by more than its id.
  context.parent.microseconds += 1;
  EXPECT_TRUE(linuxRunShouldStop(context));
  // Restores the true parent, so that the next result can come only from the lease.
  context.parent = *childIdentity(::getppid());
  lease_.state = kivo::runner::RunnerLeaseState::completed;
  writeLease();
  EXPECT_TRUE(linuxRunShouldStop(context));
  // With the journal gone there is no lease to confirm, and that counts as a stop too.
  stdfs::remove(storage_ + "/journals/" + invocation_.planID.string() + ".json");
  EXPECT_TRUE(linuxRunShouldStop(context));
}

}  // namespace
}  // namespace brannic
